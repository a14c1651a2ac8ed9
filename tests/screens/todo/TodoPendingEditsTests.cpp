// Typing still waiting for its autosave when the program stores open screens' edits: "退出"
// (logout), quitting and SIGTERM all go through qx::ui::PendingEdits::storeAll while the
// account is stored. The typing must reach the local row at once and the server (now, or with
// the push after the next sign-in).
#include "TodoScreenFixture.h"

#include "model/QXAccountTools.h"
#include "platform/ui/PendingEdits.h"

#include <gmock/gmock.h>

using namespace qx::test;
using ::testing::HasSubstr;

namespace {

class TodoPendingEditsTest : public TodoScreenTest {
protected:
    void SetUp() override {
        TodoScreenTest::SetUp();
        note = makeTodoNote("工作");
        item = makeItem(note, "text");
        host();
    }
    NotePtr note;
    ItemPtr item;
};

TEST_F(TodoPendingEditsTest, TheScreenIsAHolderOfPendingEditsWhileItLives) {
    const int with = qx::ui::PendingEdits::count();
    EXPECT_GE(with, 1);
    controller.reset();
    EXPECT_EQ(qx::ui::PendingEdits::count(), with - 1);
}

TEST_F(TodoPendingEditsTest, QuitStoresAndSendsTheTypingAtOnce) {
    type(QStringLiteral("!"));
    qx::ui::PendingEdits::storeAll();
    // Stored before anything else runs, pending until the server answers.
    EXPECT_EQ(stored(*item)->content_text, "text!");
    ASSERT_TRUE(idle());
    EXPECT_THAT(serverText(item->chunk_id), HasSubstr("text!"));
    EXPECT_EQ(stored(*item)->isUpdate, 0);
}

TEST_F(TodoPendingEditsTest, LogoutKeepsTheTypingForThePushAfterTheNextSignIn) {
    type(QStringLiteral("?"));
    // "退出": the edits are stored, then the account goes and every window closes before any
    // reply can come.
    qx::ui::PendingEdits::storeAll();
    QXAccountTools::removeAccount();
    controller.reset();
    settle();
    EXPECT_TRUE(idle());
    ASSERT_TRUE(signIn());
    const auto row = stored(*item);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->content_text, "text?");
    ASSERT_TRUE(pushItems());
    EXPECT_THAT(serverText(item->chunk_id), HasSubstr("text?"));
}

} // namespace
