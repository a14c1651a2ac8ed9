// A private note: covered, its items kept out of the table and the editor until the account
// password is given; then open for the run and listed in the smart lists from the next load.
#include "TodoScreenFixture.h"

#include "model/QXProjectConfigTools.h"
#include "screens/notes/QXPrivacyCover.h"
#include "sync/QXNoteRows.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QWindow>

#include <gmock/gmock.h>

using namespace qx::test;
using ::testing::ElementsAre;

namespace {

class TodoPrivacyTest : public TodoScreenTest {
protected:
    void SetUp() override {
        TodoScreenTest::SetUp();
        secret = makeTodoNote("秘密");
        // Made private on this device (as the privacy request stores it).
        secret->privacy = "on";
        ASSERT_TRUE(secret->updateToDB());
        makeItem(secret, "secret today", [](QXTodoChunksModel& i) {
            i.constant_pattern = "date";
            i.constant_dates = "2026-03-10";
            i.constant_at = "2026-03-10";
        });
        // Days from here on are those of 2026-03-10 (the requests above signed with real time).
        setNow(QDate(2026, 3, 10), QTime(9, 0));
        host();
        ASSERT_EQ(controller->todoModel()->note_id, secret->note_id);
    }
    void enterPassword(const QString& typed) {
        QLineEdit* field = controller->privacyView()->privacyTF();
        field->setText(typed);
        QTest::keyClick(field, Qt::Key_Return);
        settle();
    }
    NotePtr secret;
};

TEST_F(TodoPrivacyTest, ALockedNoteShowsNothingOfItsItemsAndTakesNoInput) {
    EXPECT_TRUE(controller->isLocked());
    EXPECT_TRUE(controller->privacyView()->isVisible());
    EXPECT_TRUE(controller->leftPrivacyView()->isVisible());
    EXPECT_TRUE(controller->chunksArray().empty());
    EXPECT_EQ(controller->textView()->text(), QString());
    EXPECT_TRUE(controller->textView()->isReadOnly());
    EXPECT_FALSE(controller->addTF()->isEnabled());
    // Its items are in no smart list either.
    controller->menubarView()->headerView()->todoTodayEvent();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(controller->chunksArray().empty());
    EXPECT_FALSE(controller->privacyView()->isVisible());
}

TEST_F(TodoPrivacyTest, AWrongPasswordShakesSaysSoAndClearsTheField) {
    enterPassword(QStringLiteral("wrong"));
    EXPECT_EQ(toastText(), QStringLiteral("密码错误"));
    EXPECT_EQ(controller->privacyView()->privacyTF()->text(), QString());
    EXPECT_TRUE(controller->privacyView()->isVisible());
    EXPECT_TRUE(controller->chunksArray().empty());
}

TEST_F(TodoPrivacyTest, TheRightPasswordOpensTheNoteForTheRunAndItsItemsJoinTheSmartLists) {
    enterPassword(QString::fromStdString(password));
    ASSERT_TRUE(settled());
    EXPECT_EQ(controller->privacyView()->privacyTF()->text(), QString());
    EXPECT_FALSE(controller->privacyView()->isVisible());
    EXPECT_FALSE(controller->leftPrivacyView()->isVisible());
    EXPECT_THAT(rowTexts(), ElementsAre("secret today"));
    EXPECT_EQ(controller->textView()->text(), QStringLiteral("secret today"));
    EXPECT_FALSE(controller->textView()->isReadOnly());
    EXPECT_TRUE(controller->addTF()->isEnabled());

    controller->menubarView()->headerView()->todoTodayEvent();
    ASSERT_TRUE(settled());
    EXPECT_THAT(rowTexts(), ElementsAre("secret today"));
    // Back to the note: no cover again in this run.
    ASSERT_TRUE(open(secret->note_id));
    EXPECT_FALSE(controller->privacyView()->isVisible());
}

// The password typed into the cover as a user types it, then more keys through the window (as
// the window system delivers them, to whatever holds the keyboard): they land in the item.
TEST_F(TodoPrivacyTest, TheKeysAfterTheRightPasswordGoIntoTheUnlockedNote) {
    QWidget* window = controller->view()->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QLineEdit* field = controller->privacyView()->privacyTF();
    field->setFocus();
    QWindow* handle = window->windowHandle();
    ASSERT_NE(handle, nullptr);
    QTest::keyClicks(field, QString::fromStdString(password));
    QTest::keyClick(handle, Qt::Key_Return);
    ASSERT_TRUE(settled());
    ASSERT_FALSE(controller->isLocked());
    EXPECT_EQ(QApplication::focusWidget(), controller->textView());
    QTest::keyClick(handle, Qt::Key_X);
    QTest::keyClick(handle, Qt::Key_Y);
    settle();
    EXPECT_EQ(controller->textView()->text(), QStringLiteral("secret todayxy"));
    EXPECT_GT(controller->lastTextChangeTime(), 0) << "the keys are the item's typing";
}

// "改为非私密便签" from the list's row menu on a note locked here and on the server, another note
// open: the note opens under its cover, which takes the keyboard, and nothing changes before
// the password; once given, the note is public here and on the server.
TEST_F(TodoPrivacyTest, MakingALockedNotePublicFromItsRowMenuAsksItsPasswordFirst) {
    const NotePtr locked = makeTodoNote("上锁", "on");
    makeItem(locked, "locked item");
    const NotePtr plain = makeTodoNote("公开");
    controller->searchTodoData();
    ASSERT_TRUE(settled());
    ASSERT_TRUE(open(plain->note_id));
    QWidget* window = controller->view()->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const auto privacyOf = [&](const std::string& noteId) {
        return QXTodoModel::searchSingleWithWhere(QXNoteRows::byNoteId(noteId))->privacy;
    };
    const auto serverPrivacy = [&](const std::string& noteId) {
        return server->record("todo_note", userId(), noteId).value("privacy", std::string());
    };

    std::unique_ptr<QMenu> menu = controller->menubarView()->column()->rowMenu(locked->note_id);
    ASSERT_TRUE(menu);
    QAction* unlock = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("改为非私密便签")) unlock = action;
    ASSERT_NE(unlock, nullptr);
    unlock->trigger();
    ASSERT_TRUE(settled());
    ASSERT_EQ(controller->todoModel()->note_id, locked->note_id) << "the note opens";
    EXPECT_TRUE(controller->privacyView()->isVisible());
    EXPECT_TRUE(controller->privacyView()->privacyTF()->hasFocus());
    EXPECT_TRUE(controller->chunksArray().empty());
    EXPECT_EQ(privacyOf(locked->note_id), "on") << "nothing before the password";
    EXPECT_EQ(serverPrivacy(locked->note_id), "on");

    QTest::keyClicks(controller->privacyView()->privacyTF(), QString::fromStdString(password));
    QTest::keyClick(controller->privacyView()->privacyTF(), Qt::Key_Return);
    ASSERT_TRUE(settled());
    ASSERT_TRUE(pumpUntil([&] { return serverPrivacy(locked->note_id) == "off"; }));
    EXPECT_EQ(privacyOf(locked->note_id), "off");
    EXPECT_EQ(controller->todoModel()->privacy, "off");
    EXPECT_EQ(controller->menubarView()->column()->model()->rowWithId(locked->note_id)->privacy,
              "off");
    EXPECT_FALSE(controller->privacyView()->isVisible());
    EXPECT_FALSE(controller->leftPrivacyView()->isVisible());
    EXPECT_THAT(rowTexts(), ElementsAre("locked item"));
}

TEST_F(TodoPrivacyTest, NotesWithoutPlainPrivacyOrWithoutNoteStayOutOfTheSmartLists) {
    storeNote("blank", "blank", "");
    storeItem("blank", "blank item", [](QXTodoChunksModel& i) { i.constant_at = "2026-03-10"; });
    storeItem("gone", "orphan item", [](QXTodoChunksModel& i) { i.constant_at = "2026-03-10"; });
    storeNote("plain", "plain", "off");
    storeItem("plain", "plain item", [](QXTodoChunksModel& i) { i.constant_at = "2026-03-10"; });
    controller->menubarView()->headerView()->todoTodayEvent();
    ASSERT_TRUE(settled());
    EXPECT_THAT(rowTexts(), ElementsAre("plain item"));
}

TEST_F(TodoPrivacyTest, TheUnlocksEndWithTheScreen) {
    enterPassword(QString::fromStdString(password));
    EXPECT_FALSE(QXProjectConfigTools::configTools()->unlockArray.empty());
    controller.reset();
    EXPECT_TRUE(QXProjectConfigTools::configTools()->unlockArray.empty());
}

} // namespace
