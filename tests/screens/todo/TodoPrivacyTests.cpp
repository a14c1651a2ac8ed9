// A private note: covered, its items kept out of the table and the editor until the account
// password is given; then open for the run and listed in the smart lists from the next load.
#include "TodoScreenFixture.h"

#include "model/QXProjectConfigTools.h"
#include "screens/notes/QXPrivacyCover.h"

#include <QLineEdit>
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
