#pragma once
#include "ui_support/AppTestFixture.h"

#include "model/QXAccountTools.h"
#include "model/QXCommonModel.h"
#include "sync/QXCommonRequestModel.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXLoginRequestModel.h"
#include "widgets/QXToastView.h"

#include <QLabel>

#include <memory>
#include <string>

namespace qx::test {

// The notes screens' tests: the in-process servers, a temporary HOME and an account signed in
// (so the user's note tables are open).
class NotesTest : public AppTestFixture {
protected:
    void SetUp() override {
        AppTestFixture::SetUp();
        ASSERT_TRUE(signIn());
    }
    void TearDown() override {
        EXPECT_TRUE(idle());
        AppTestFixture::TearDown();
    }
    bool signIn() {
        createAccount();
        bool done = false;
        QXLoginRequestModel::loadLoginPassword(password, username, "off",
                                               [&](const Value&, bool) { done = true; });
        return pumpUntil([&] { return done; }) && QXAccountTools::account() != nullptr;
    }
    // Pumps until every request has been answered.
    static bool idle() {
        return pumpUntil([] { return QXHttpsRequest::requestsInFlight() == 0; });
    }
    // A body of one text entry.
    static std::string body(const std::string& text) {
        return R"({"version":"101","content":[{"type":0,"text":")" + text + R"("}]})";
    }
    // A common note created on the server with the title and body ("on": a private one).
    std::shared_ptr<QXCommonModel> makeCommonNote(const std::string& title,
                                                  const std::string& content,
                                                  const std::string& privacy = "off") {
        auto note = std::make_shared<QXCommonModel>();
        note->title = title;
        note->setContent(content);
        note->theme = "theme5";
        note->privacy = privacy;
        note->top = "off";
        std::shared_ptr<QXCommonModel> made;
        QXCommonRequestModel::loadCommonCreateModel(
            note, [&](bool, const Value&, std::shared_ptr<QXCommonModel> n) { made = n; });
        EXPECT_TRUE(pumpUntil([&] { return made != nullptr; }));
        return made;
    }
    // The common note as stored now (deleted or not), or null.
    static std::shared_ptr<QXCommonModel> storedCommon(const std::string& id) {
        return QXCommonModel::searchSingleWithWhere(DBWhere("note_id = ?", {Value(id)}));
    }
    // Requests about common notes the server received since the log was cleared.
    int commonNoteRequests() const {
        int count = 0;
        for (const std::string& path : requestLog())
            if (path.rfind("/common_note", 0) == 0) ++count;
        return count;
    }
    // The text of the toast shown now, or empty.
    static QString toastText() {
        QXToastView* toast = QXToastView::current();
        if (!toast) return {};
        for (QLabel* label : toast->findChildren<QLabel*>())
            if (!label->text().isEmpty()) return label->text();
        return {};
    }
};

} // namespace qx::test
