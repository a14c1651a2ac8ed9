// A logout while an update of a to-do item is on its way and the editor's next one waits behind
// it (the logout itself makes the editor store its text): nothing of the account that left
// reaches the server after the logout, whether nobody or another account signs in before the
// reply comes. The rows stay changed, and the next sign-in of the account pushes them.
#include "SavingScreenDouble.h"
#include "ShellFixture.h"

#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "platform/ui/PendingEdits.h"
#include "sync/QXTodoRequestModel.h"
#include "sync/QXOutboxSender.h"

#include <QMessageBox>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace qx::test;

namespace {

constexpr const char* kItemPath = "/upgrade/todo_chunk";

std::string body(const std::string& text) {
    return "{\"text\":\"" + text + "\"}";
}

struct LogoutCase {
    const char* name;
    bool otherAccountSignsIn; // after the logout, before the held reply comes
};

void PrintTo(const LogoutCase& c, std::ostream* out) {
    *out << c.name;
}

class LogoutEndsRequests : public ShellFixture, public testing::WithParamInterface<LogoutCase> {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        ASSERT_TRUE(signIn());
        firstSession = storedSession();
        ASSERT_TRUE(createItem());
        server->resetRequestCounts();
    }

    bool createItem() {
        auto note = std::make_shared<QXTodoModel>();
        note->title = "list";
        bool done = false, ok = false;
        QXTodoRequestModel::loadTodoCreateTodoModel(
            note, [&](bool o, const qx::Value&, auto) { ok = o, done = true; });
        if (!pumpUntil([&] { return done; }) || !ok) return false;
        auto item = std::make_shared<QXTodoChunksModel>();
        item->note_id = note->note_id;
        item->setContent(body("first"));
        done = ok = false;
        QXTodoRequestModel::loadTodoChunkCreateChunkModel(
            item, [&](bool o, auto) { ok = o, done = true; });
        if (!pumpUntil([&] { return done; }) || !ok) return false;
        itemId = item->chunk_id;
        return true;
    }
    std::shared_ptr<QXTodoChunksModel> row() const {
        return QXTodoChunksModel::searchSingleWithWhere(
            DBWhere("chunk_id = ?", {qx::Value(itemId)}));
    }
    // An update from a fresh copy of the row, as each save of the editor sends one.
    void update(const std::string& text) {
        auto item = row();
        ASSERT_TRUE(item);
        item->setContent(body(text));
        QXTodoRequestModel::loadTodoChunkUpdateChunkModel(item, nullptr);
    }
    bool signInAs(const std::string& name) {
        const std::string first = username;
        username = name;
        const bool ok = signIn();
        username = first;
        return ok;
    }
    std::optional<std::pair<std::string, bool>> stored() const {
        auto item = row();
        if (!item) return std::nullopt;
        return std::pair{item->content(), item->isUpdate != 0};
    }
    std::string onServer() const {
        const auto content =
            server->record("todo_chunk", server->userIdForUsername(username), itemId)["content"];
        return content.is_string() ? content.get<std::string>() : std::string();
    }
    bool push() {
        std::optional<bool> ok;
        QXTodoRequestModel::loadSncLocalDispatchTodoChunksCompleteBlock([&](bool o) { ok = o; });
        return pumpUntil([&] { return ok.has_value(); }) && *ok;
    }

    std::string firstSession;
    std::string itemId;
};

TEST_P(LogoutEndsRequests, NothingOfTheAccountThatLeftIsSentAndItsNextSignInPushesTheRow) {
    qx::server::PathFault held;
    held.delay = std::chrono::minutes(1); // until released
    held.times = 1;
    server->setFault(kItemPath, held);
    update("autosaved");
    ASSERT_TRUE(pumpUntil([&] { return server->heldReplies() == 1; }));
    update("typed");
    ASSERT_EQ(QXOutboxSender::waiting(), 1u);
    auto editor = std::make_shared<SavingScreenDouble>([this] { update("stored at logout"); });
    qx::ui::PendingEdits::add(editor);

    delegate->logout();
    qx::ui::PendingEdits::remove(editor.get());
    std::string signedInNow;
    if (GetParam().otherAccountSignsIn) {
        ASSERT_TRUE(signInAs("13800138001"));
        signedInNow = storedSession();
    }
    server->releaseHeldReplies();
    ASSERT_TRUE(quiesce());
    settle();
    EXPECT_EQ(QXOutboxSender::waiting(), 0u);
    EXPECT_EQ(server->requestSessions(kItemPath), std::vector<std::string>{firstSession});
    EXPECT_TRUE(visibleAlerts().empty());
    EXPECT_EQ(storedSession(), signedInNow);

    // The first account signs in again: the editor's last text is pending and goes out.
    if (GetParam().otherAccountSignsIn) delegate->logout(); // the other account leaves
    ASSERT_TRUE(signIn());
    EXPECT_EQ(stored(), std::pair(body("stored at logout"), true));
    // A push that meets the autosave the server wrote after the logout fetches it (this
    // device's own text) and ends NO; the next push sends the edit over it.
    const bool pushed = push() || push();
    EXPECT_TRUE(pushed);
    EXPECT_EQ(onServer(), body("stored at logout"));
    EXPECT_EQ(stored(), std::pair(body("stored at logout"), false));
}

const LogoutCase kLogoutCases[] = {
    {"logout", false},
    {"logout then another account signs in", true},
};

std::string caseName(const testing::TestParamInfo<LogoutCase>& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, LogoutEndsRequests, testing::ValuesIn(kLogoutCases), caseName);

} // namespace
