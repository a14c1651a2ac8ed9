// Typing in the common notes screen reaches the server on every way the program ends: the
// "退出" of the settings menu, the quit, SIGTERM. The real application delegate and home window
// host the screen; no time passes between the typing and the end.
#include "CommonScreenFixture.h"

#include "shell/QXPalletView.h"
#include "sync/QXRequestModel.h"
#include "ui_support/LaunchedProgram.h"

#include <QAbstractButton>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace qx::test {
namespace {

class CommonExitTest : public CommonScreenTest, public LaunchedProgram {
public:
    void TearDown() override {
        endProgram();
        CommonScreenTest::TearDown();
    }
    // The program as main makes it, launched with the stored account into the home window.
    QXCommonController* launch() {
        QXHomeController* home = launchHome(&settle);
        return home ? dynamic_cast<QXCommonController*>(home->commonController()) : nullptr;
    }
    void pressConfirm() {
        for (QWidget* top : QApplication::topLevelWidgets())
            for (auto* box : top->findChildren<QMessageBox*>())
                if (box->isVisible())
                    for (QAbstractButton* button : box->buttons())
                        if (button->text() == QStringLiteral("确定")) {
                            button->click();
                            settle();
                            return;
                        }
        ADD_FAILURE() << "no confirmation shown";
    }
    bool push() {
        bool pushed = false;
        QXRequestModel::loadSncLocalDispatchAllNoteCompleteBlock([&](bool) { pushed = true; });
        return pumpUntil([&] { return pushed; }) && idle();
    }
};

TEST_F(CommonExitTest, TypingReachesTheServerAfterLogoutQuitAndSigterm) {
    struct Path {
        const char* name;
        bool signsOut;
        std::function<void(CommonExitTest&)> end;
    };
    const Path paths[] = {
        {"退出", true,
         [](CommonExitTest& t) {
             QXHomeController* home = t.delegate->homeWindowController()->homeController();
             home->setEvent();
             t.settle();
             ASSERT_TRUE(home->palletView());
             home->palletView()->selectRow(4);
             t.settle();
             t.pressConfirm();
         }},
        {"quit", false, [](CommonExitTest& t) { t.delegate->terminate(); }},
        {"SIGTERM", false,
         [](CommonExitTest& t) {
             std::raise(SIGTERM);
             EXPECT_TRUE(t.pumpUntil([&] { return t.quits > 0; }));
         }},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        quits = 0;
        const auto note = makeCommonNote(path.name, body("起"));
        ASSERT_TRUE(idle());
        QXCommonController* common = launch();
        ASSERT_TRUE(common);
        common->searchCommonData();
        common->menubarView()->setOpenedId(note->note_id);
        common->setupCommonTextViewDataCommonModel(note->note_id);
        ASSERT_EQ(common->openNoteId(), note->note_id);
        common->textView()->setFocus();
        common->textView()->setSelectedRange({1, 0});
        typeKeys(common->textView(), QStringLiteral("来吧"));
        ASSERT_TRUE(common->hasPendingChange());
        clearRequestLog();
        path.end(*this);
        // (The settings menu takes the focus, which may save at once: the request then races
        // the logout.) A quit sends nothing: the program ends.
        if (!path.signsOut) {
            EXPECT_EQ(bodyRequests(), 0) << "stored, not sent";
        }
        if (path.signsOut) {
            EXPECT_FALSE(QXAccountTools::account());
            ASSERT_TRUE(signIn());
        } else {
            EXPECT_EQ(quits, 1);
        }
        // The next start's first push.
        ui::Application::setDelegate(nullptr);
        delegate.reset();
        settle();
        ASSERT_TRUE(push());
        EXPECT_EQ(serverText(note->note_id), "起来吧");
    }
}

TEST_F(CommonExitTest, TheHomeRefreshStoresTheTypingBeforeItsPushAndKeepsTheCaret) {
    const auto note = makeCommonNote("甲", body("ab"));
    QXCommonController* common = launch();
    ASSERT_TRUE(common);
    ASSERT_EQ(common->openNoteId(), note->note_id);
    // The program's becoming active refreshes at launch: that chain ends first, so the one
    // below is started by the call, not folded into the running one.
    QXHomeController* home = delegate->homeWindowController()->homeController();
    ASSERT_TRUE(pumpUntil([&] { return !home->isRefreshing(); }));
    ASSERT_TRUE(idle());
    common->textView()->setFocus();
    common->textView()->setSelectedRange({1, 0});
    typeKeys(common->textView(), QStringLiteral("中"));
    home->refreshData();
    ASSERT_TRUE(home->isRefreshing());
    EXPECT_EQ(storedText(note->note_id), "a中b") << "stored before the chain's push";
    typeKeys(common->textView(), QStringLiteral("文")); // while the chain runs
    ASSERT_TRUE(pumpUntil([&] { return !home->isRefreshing(); }));
    ASSERT_TRUE(idle());
    // The first key went with the chain's push, the second with the re-query's save.
    EXPECT_EQ(serverText(note->note_id), "a中文b");
    EXPECT_EQ(common->textView()->text(), QStringLiteral("a中文b"));
    EXPECT_EQ(common->textView()->selectedRange(), (RTERange{3, 0}));
    EXPECT_FALSE(common->hasPendingChange());
}

// The launch's refresh has read the server's notes, and its reply is still on its way when the
// typing is saved (the editor lost the keyboard) and acknowledged: that older reply never takes
// the text back, neither in the editor nor in the stored note.
TEST_F(CommonExitTest, ARefreshReplyReadBeforeASavedEditNeverBringsTheOlderTextBack) {
    const auto note = makeCommonNote("甲", body("ab"));
    qx::server::PathFault hold;
    hold.delay = std::chrono::minutes(5); // until released
    hold.times = 1;
    server->setFault("/common_notes", hold);
    QXCommonController* common = launch();
    ASSERT_TRUE(common);
    ASSERT_EQ(common->openNoteId(), note->note_id);
    QXHomeController* home = delegate->homeWindowController()->homeController();
    home->refreshData(); // joins the launch's refresh when that one runs already
    ASSERT_TRUE(pumpUntil([&] { return server->heldReplies() == 1; }));

    common->textView()->setFocus();
    common->textView()->setSelectedRange({1, 0});
    typeKeys(common->textView(), QStringLiteral("中"));
    common->textViewDidResignFirstResponder(common->textView());
    ASSERT_TRUE(pumpUntil([&] {
        const auto stored = storedCommon(note->note_id);
        return serverText(note->note_id) == "a中b" && stored && stored->isUpdate == 0;
    }));
    server->releaseHeldReplies();
    ASSERT_TRUE(pumpUntil([&] { return !home->isRefreshing(); }));
    ASSERT_TRUE(idle());
    settle();
    EXPECT_EQ(common->textView()->text(), QStringLiteral("a中b"));
    EXPECT_EQ(common->textView()->selectedRange(), (RTERange{2, 0}));
    EXPECT_EQ(storedText(note->note_id), "a中b");
    EXPECT_EQ(serverText(note->note_id), "a中b");
}

} // namespace
} // namespace qx::test
