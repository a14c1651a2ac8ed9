// The to-do content view: one note's items in the groups "待完成" and "已完成".
#include "TodoScreenFixture.h"

#include "screens/todo/QXTodoChunkSectionCell.h"
#include "screens/todo/QXTodoContentView.h"

#include <QTreeView>

#include <gmock/gmock.h>

using namespace qx::test;
using ::testing::ElementsAre;

namespace {

// Drives the view without the screen's controller: a test stores a note and its items, hands the
// note to the view, loads it and reads the groups back from listArray() and from the tree's model.
class TodoContentViewTest : public TodoScreenTest {
protected:
    std::vector<std::string> texts(const QXTodoSectionModel& section) const {
        std::vector<std::string> out;
        for (const auto& item : section.subTaskArray)
            out.push_back(item->content_text);
        return out;
    }
    // The block may run after the call has returned, so events are pumped until it does; false
    // means it never ran, and the groups must not be read then.
    bool load(QXTodoContentView& view) {
        bool done = false;
        view.loadTodoLocalCompleteBlock([&] { done = true; });
        return pumpUntil([&] { return done; });
    }
};

TEST_F(TodoContentViewTest, ANoteWithoutItemsShowsTwoEmptyGroupsPendingFirst) {
    QXTodoContentView view;
    view.setTodoModel(storeNote("n", "n", "off"));
    ASSERT_TRUE(load(view));
    ASSERT_EQ(view.listArray().size(), 2u);
    EXPECT_EQ(view.listArray()[0].title, "待完成");
    EXPECT_EQ(view.listArray()[1].title, "已完成");
    EXPECT_TRUE(view.listArray()[0].subTaskArray.empty());
    EXPECT_EQ(view.outlineView()->model()->rowCount(), 2);
}

// Only done moves an item to the second group: "given up" has closed on but done unset, so it
// stays pending. A set top_at outranks sort, which puts "pinned" first in spite of its sort of 9;
// the rest follow by rising sort, 1, 2, 3.
TEST_F(TodoContentViewTest, GroupsByDoneAloneInTheirOrderWithoutDeletedItems) {
    const auto note = storeNote("n", "n", "off");
    storeItem("n", "b", [](QXTodoChunksModel& i) { i.sort = 2; });
    storeItem("n", "a", [](QXTodoChunksModel& i) { i.sort = 1; });
    storeItem("n", "pinned", [](QXTodoChunksModel& i) {
        i.sort = 9;
        i.top_at = 5;
    });
    storeItem("n", "given up", [](QXTodoChunksModel& i) {
        i.sort = 3;
        i.closed = "on";
    });
    storeItem("n", "deleted", [](QXTodoChunksModel& i) { i.delete_at = 7; });
    storeItem("n", "done", [](QXTodoChunksModel& i) { i.done = "on"; });
    storeItem("other", "elsewhere");
    QXTodoContentView view;
    view.setTodoModel(note);
    ASSERT_TRUE(load(view));
    EXPECT_THAT(texts(view.listArray()[0]), ElementsAre("pinned", "a", "b", "given up"));
    EXPECT_THAT(texts(view.listArray()[1]), ElementsAre("done"));
    const QModelIndex pending = view.outlineView()->model()->index(0, 0);
    EXPECT_TRUE(view.outlineView()->isExpanded(pending));
    EXPECT_EQ(view.outlineView()->model()->rowCount(pending), 4);
    // The height depends on the index's level: 30 for a group's row, 50 for an item under it.
    QXTodoChunkSectionCell cell;
    EXPECT_EQ(cell.sizeHint({}, pending).height(), 30);
    EXPECT_EQ(cell.sizeHint({}, view.outlineView()->model()->index(0, 0, pending)).height(), 50);
    // Divider 0 is kept within 300 to 400, so 100 becomes 300 and 500 becomes 400, while 350
    // stands. Divider 1 is not limited: 900 comes back unchanged.
    for (const auto& [divider, proposed, expected] :
         {std::tuple{0, 100, 300}, {0, 350, 350}, {0, 500, 400}, {1, 900, 900}})
        EXPECT_EQ(QXTodoContentView::constrainSplitPosition(divider, proposed), expected);
}

} // namespace
