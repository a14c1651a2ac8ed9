// The row menu of the item table: its entries by state, copying, pinning and unpinning (shown at
// once, stored locally, pending offline), deleting.
#include "TodoScreenFixture.h"

#include "screens/todo/QXTodoChunksDelegate.h"
#include "shell/QXQtShellHooks.h"
#include "sync/QXShellHooks.h"
#include "widgets/QXPromptWindowController.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>

#include <gmock/gmock.h>

using namespace qx::test;
using ::testing::ElementsAre;

namespace {

class TodoItemMenuTest : public TodoScreenTest {
protected:
    void SetUp() override {
        TodoScreenTest::SetUp();
        note = makeTodoNote("工作");
        for (int i = 1; i <= 5; ++i)
            made.push_back(makeItem(note, "item" + std::to_string(i),
                                    [i](QXTodoChunksModel& item) { item.sort = i; }));
        host();
        // Highest sort first.
        ASSERT_THAT(rowTexts(), ElementsAre("item5", "item4", "item3", "item2", "item1"));
    }
    // The confirmation sheet shown now.
    QXPromptController* prompt() const {
        QXPromptWindowController* sheet = controller->prompt();
        return sheet && sheet->window()->isVisible() ? sheet->promptController() : nullptr;
    }
    NotePtr note;
    std::vector<ItemPtr> made;
};

TEST(TodoItemMenuEntries, DependOnTheItemsState) {
    struct Case {
        const char* name;
        const char *done, *closed, *top;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"open", "off", "off", "off", {"复制", "置顶", "放弃", "删除"}},
        {"open pinned", "off", "off", "on", {"复制", "取消置顶", "放弃", "删除"}},
        {"given up", "off", "on", "off", {"复制", "取消放弃", "删除"}},
        {"done", "on", "off", "off", {"复制", "删除"}},
        {"done garbled", "maybe", "off", "off", {"复制", "删除"}},
    };
    for (const Case& c : cases) {
        QXTodoChunksModel item;
        item.done = c.done;
        item.closed = c.closed;
        item.top = c.top;
        EXPECT_EQ(QXTodoController::menuEntries(item), c.entries) << c.name;
    }
}

TEST_F(TodoItemMenuTest, CopyPutsTheTextOnTheClipboard) {
    controller->todoMenubarItemEvent(chunkIdOf("item3"), "复制");
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("item3"));
}

TEST_F(TodoItemMenuTest, PinShowsAtOnceAndAfterAReloadLocallyAndOnTheServer) {
    const std::string id = chunkIdOf("item1");
    controller->todoMenubarItemEvent(id, "置顶");
    // At once: on top, and the row at its former place (the fifth) opens.
    EXPECT_THAT(rowTexts(), ElementsAre("item1", "item5", "item4", "item3", "item2"));
    EXPECT_EQ(controller->chunkModel()->content_text, "item2");
    EXPECT_EQ(stored(note->note_id, id)->top, "on");
    ASSERT_TRUE(settled());
    EXPECT_EQ(serverItem(id).value("top", ""), "on");
    EXPECT_EQ(stored(note->note_id, id)->isUpdate, 0);
    ASSERT_TRUE(reload());
    EXPECT_EQ(rowTexts().front(), "item1");

    controller->todoMenubarItemEvent(id, "取消置顶");
    ASSERT_TRUE(settled());
    EXPECT_EQ(stored(note->note_id, id)->top, "off");
    EXPECT_EQ(serverItem(id).value("top", ""), "off");
    ASSERT_TRUE(reload());
    EXPECT_THAT(rowTexts(), ElementsAre("item5", "item4", "item3", "item2", "item1"));
}

TEST_F(TodoItemMenuTest, APinMadeOfflineStaysPendingAndReachesTheServerWithTheNextPush) {
    const std::string id = chunkIdOf("item2");
    itemsOffline();
    controller->todoMenubarItemEvent(id, "置顶");
    ASSERT_TRUE(settled());
    const auto local = stored(note->note_id, id);
    EXPECT_EQ(local->top, "on");
    EXPECT_EQ(local->isUpdate, 1);
    EXPECT_EQ(serverItem(id).value("top", ""), "off");
    ASSERT_TRUE(reload());
    EXPECT_EQ(rowTexts().front(), "item2");
    server->clearFaults();
    ASSERT_TRUE(pushItems());
    EXPECT_EQ(serverItem(id).value("top", ""), "on");
}

TEST_F(TodoItemMenuTest, DeleteAsksFirstAndRemovesTheItemHereAndOnTheServer) {
    const std::string id = chunkIdOf("item5");
    controller->todoMenubarItemEvent(id, "删除");
    settle();
    QXPromptController* sheet = prompt();
    ASSERT_NE(sheet, nullptr);
    QStringList texts;
    for (QLabel* label : sheet->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("是否确认删除")));
    QStringList buttons;
    for (QPushButton* button : sheet->findChildren<QPushButton*>())
        buttons << button->text();
    EXPECT_TRUE(buttons.contains(QStringLiteral("确定")));
    EXPECT_TRUE(buttons.contains(QStringLiteral("取消")));

    // Cancel keeps it; confirm removes it, and the first remaining item opens.
    for (QPushButton* button : sheet->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("取消")) button->click();
    settle();
    EXPECT_EQ(rowTexts().size(), 5u);
    controller->deleteItem(id);
    ASSERT_TRUE(settled());
    EXPECT_THAT(rowTexts(), ElementsAre("item4", "item3", "item2", "item1"));
    EXPECT_EQ(stored(note->note_id, id), nullptr);
    EXPECT_EQ(serverItem(id).value("delete_at", std::int64_t(0)) != 0 || serverItem(id).is_null(),
              true);
    EXPECT_EQ(controller->chunkModel()->content_text, "item4");
}

TEST_F(TodoItemMenuTest, ALocalOnlyItemLeavesAtOnceAndAFailedDeleteKeepsTheRow) {
    storeItem(note->note_id, "local", [](QXTodoChunksModel& i) {
        i.isLocal = 1;
        i.sort = 99;
    });
    ASSERT_TRUE(reload());
    controller->deleteItem("local");
    EXPECT_EQ(rowOf("local"), -1);
    // Marked deleted until the next push settles it on the server (its create may have reached
    // the server unheard).
    auto marked = stored(note->note_id, "local");
    EXPECT_TRUE(!marked || marked->delete_at != 0);

    // The program's hooks, so the request layer's toast is a real one.
    const auto previous = QXShellHooks::install(std::make_shared<QXQtShellHooks>());
    qx::server::PathFault down;
    down.httpStatus = 503;
    server->setFault("/upgrade/todo_chunk", down);
    const std::string id = chunkIdOf("item3");
    controller->deleteItem(id);
    ASSERT_TRUE(settled());
    // A refusal without words (503) undoes nothing the user decided: the row stays, marked
    // deleted and unlisted, for the next push; the user is told the server was out of reach.
    EXPECT_EQ(rowOf("item3"), -1);
    auto kept = stored(note->note_id, id);
    ASSERT_NE(kept, nullptr);
    EXPECT_NE(kept->delete_at, 0);
    EXPECT_FALSE(toastText().isEmpty());
    QXShellHooks::install(previous);
}

TEST_F(TodoItemMenuTest, TypingInAnItemBeingDeletedIsNeitherSavedNorBroughtBack) {
    const std::string id = chunkIdOf("item5");
    type(QStringLiteral("z"));
    controller->deleteItem(id);
    ASSERT_TRUE(settled());
    advance(std::chrono::seconds(6));
    ASSERT_TRUE(idle());
    EXPECT_EQ(stored(note->note_id, id), nullptr);
    EXPECT_EQ(rowOf("item5z"), -1);
}

// Typing in an item whose delete is held at the server and then refused survives, here and on
// the server: when another row was opened meanwhile (held apart from the editor), when the
// item stayed open (saved at once, not when it is left), and when the item was opened again
// while the delete was out (the typing back in the editor).
TEST_F(TodoItemMenuTest, TypingInAnItemWhoseDeleteFailsIsSavedWhereverTheEditorWent) {
    enum class Meanwhile { OpenAnotherRow, StayOnTheItem, OpenAnotherAndComeBack };
    struct Case {
        const char* name;
        const char* item;
        Meanwhile meanwhile;
    };
    const Case cases[] = {
        {"another row opened", "item5", Meanwhile::OpenAnotherRow},
        {"the item stays open", "item4", Meanwhile::StayOnTheItem},
        {"another row, then the item again", "item3", Meanwhile::OpenAnotherAndComeBack},
    };
    for (const Case& c : cases) {
        const std::string id = chunkIdOf(c.item);
        const std::string typed = std::string(c.item) + "z";
        clickRow(rowOf(c.item));
        ASSERT_EQ(controller->chunkModel()->chunk_id, id) << c.name;
        type(QStringLiteral("z"));
        qx::server::PathFault refused;
        refused.code = "ParamsError";
        refused.delay = std::chrono::minutes(10); // until released
        refused.times = 1;
        server->setFault("/upgrade/todo_chunk", refused);
        controller->deleteItem(id);
        ASSERT_TRUE(pumpUntil([&] { return server->heldReplies() == 1; })) << c.name;
        if (c.meanwhile != Meanwhile::StayOnTheItem) {
            clickRow(rowOf("item1"));
            EXPECT_EQ(controller->textView()->toPlainText().toStdString(), "item1") << c.name;
        }
        if (c.meanwhile == Meanwhile::OpenAnotherAndComeBack) {
            clickRow(rowOf(c.item));
            EXPECT_EQ(controller->textView()->toPlainText().toStdString(), typed) << c.name;
        }
        server->releaseHeldReplies();
        ASSERT_TRUE(settled()) << c.name;
        // Saved with the refusal, without waiting for the autosave or for the item to be left.
        const auto local = stored(note->note_id, id);
        ASSERT_NE(local, nullptr) << c.name;
        EXPECT_EQ(local->content_text, typed) << c.name;
        EXPECT_GE(rowOf(typed), 0) << c.name;
        EXPECT_THAT(serverText(id), ::testing::HasSubstr(typed)) << c.name;
        if (c.meanwhile != Meanwhile::OpenAnotherRow)
            EXPECT_EQ(controller->lastTextChangeTime(), 0) << c.name;
    }
}

} // namespace

namespace {

// The check image of a row is the check button: a press there finishes the item (twice fast:
// once), and does not open the row.
TEST_F(TodoItemMenuTest, APressOnTheCheckImageFinishesTheItemOnce) {
    QTableView* table = controller->tableView();
    const int row = rowOf("item3");
    const std::string id = chunkIdOf("item3");
    const QRect rect = table->visualRect(controller->chunksModel()->index(row, 0));
    const QPoint check = QXTodoChunksDelegate::checkRect(rect).center();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, check);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, check);
    ASSERT_TRUE(settled());
    const auto local = stored(note->note_id, id);
    EXPECT_EQ(local->done, "on");
    EXPECT_EQ(serverItem(id).value("done", ""), "on");
    // Finished items follow the open ones.
    EXPECT_EQ(rowTexts().back(), "item3");
    EXPECT_EQ(controller->chunksModel()->data(controller->chunksModel()->index(4, 0),
                                              QXTodoChunksTableModel::CheckImageRole),
              QStringLiteral("todo_done"));
}

} // namespace
