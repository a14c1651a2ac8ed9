// The to-do tab as it opens: notes, the open note, its items in order, the title area; the
// folder filter; choosing notes fast; the screen inside the home window.
#include "TodoScreenFixture.h"

#include "model/QXFolderModel.h"
#include "model/QXFolderNoteModel.h"
#include "model/QXShareModel.h"
#include "screens/account/QXFolderPopover.h"
#include "screens/account/QXShareModifyWindowController.h"
#include "screens/interfaces/QXScreenRegistry.h"
#include "screens/notes/QXNoteListModel.h"
#include "screens/todo/QXTodoChunksTableModel.h"
#include "screens/todo/QXTodoMenubarHeaderView.h"
#include "shell/QXHomeController.h"
#include "sync/QXTodoRequestModel.h"

#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>

#include <gmock/gmock.h>

using namespace qx::test;
using ::testing::ElementsAre;

namespace {

// Drives the to-do controller through its note column, smart-list header, item table, title area
// and editor. Most tests store notes and items first and then call host(), so the opening load
// already finds them. They then act on the controller and wait for settled() before they check,
// because loads finish later on the main loop. listedNames() reads the note column and rowTexts()
// the item table, both in display order. The home-window test skips host() and takes its
// controller from QXHomeController instead.
class TodoTabTest : public TodoScreenTest {
protected:
    // Takes the names from the column's model in row order, so ElementsAre on the result also
    // checks the sorting. rowName() supplies the placeholder of an untitled note, which is why
    // callers expect "未命名" and not an empty string.
    std::vector<std::string> listedNames() const {
        std::vector<std::string> names;
        for (const auto& row : controller->menubarView()->column()->model()->rows())
            names.push_back(row.rowName(QXNoteKind::Todo));
        return names;
    }
};

// The sort values are picked so that sort alone would give a wrong order. By sort the rows would
// run 9, 5, 3, 2, 1; the expected order is pinned (2), then open (5, 1), then done (9) and given
// up (3).
TEST_F(TodoTabTest, OpensWithTheNotesInOrderAndTheFirstNotesItemsOpenPinnedFirstThenFinished) {
    // The creation order matters here: the list is expected to show these three notes in reverse.
    const auto first = makeTodoNote("购物");
    const auto untitled = makeTodoNote("");
    const auto newest = makeTodoNote("工作");
    makeItem(newest, "open low", [](QXTodoChunksModel& i) { i.sort = 1; });
    makeItem(newest, "open high", [](QXTodoChunksModel& i) { i.sort = 5; });
    makeItem(newest, "pinned", [](QXTodoChunksModel& i) {
        i.sort = 2;
        i.top = "on";
        i.top_at = 100;
    });
    makeItem(newest, "done", [](QXTodoChunksModel& i) {
        // The highest sort of all, yet the row is expected behind every open one: being finished
        // outranks sort.
        i.sort = 9;
        i.done = "on";
        i.done_at = 50;
    });
    makeItem(newest, "given up", [](QXTodoChunksModel& i) {
        i.sort = 3;
        i.closed = "on";
        i.done_at = 60;
    });
    host();

    // Newest first (update_at); an untitled note is "未命名".
    EXPECT_THAT(listedNames(), ElementsAre("工作", "未命名", "购物"));
    ASSERT_NE(controller->todoModel(), nullptr);
    // Nothing was clicked: opening the tab must itself choose the first listed note, and the
    // column must mark that same note as opened.
    EXPECT_EQ(controller->todoModel()->note_id, newest->note_id);
    EXPECT_EQ(controller->menubarView()->column()->model()->openedId(), newest->note_id);
    EXPECT_THAT(rowTexts(), ElementsAre("pinned", "open high", "open low", "done", "given up"));
    ASSERT_NE(controller->chunkModel(), nullptr);
    // The first row in display order also becomes the open item, and the editor shows its text.
    EXPECT_EQ(controller->chunkModel()->content_text, "pinned");
    EXPECT_EQ(controller->textView()->text(), QStringLiteral("pinned"));
    EXPECT_EQ(controller->titleLab()->text(), QStringLiteral("工作"));
    EXPECT_FALSE(controller->addView()->isHidden());
    EXPECT_TRUE(controller->addTF()->isEnabled());
    // The title area is 90 high with the add field and 50 without it; later tests rely on the same
    // pair.
    EXPECT_EQ(controller->titleView()->height(), 90);

    // The untitled note's title is empty.
    ASSERT_TRUE(open(untitled->note_id));
    EXPECT_EQ(controller->titleLab()->text(), QString());
    // A note without items leaves no item open, so the editor must refuse typing: there would be
    // no record to store it in.
    EXPECT_TRUE(controller->chunksArray().empty());
    EXPECT_EQ(controller->chunkModel(), nullptr);
    EXPECT_TRUE(controller->textView()->isReadOnly());
    (void)first;
}

// No rows are stored before host(), so this covers the state with no open note at all, and then
// the way out of it.
TEST_F(TodoTabTest, WithoutNotesTheTitleIsEmptyAndTheAddFieldHidden) {
    host();
    EXPECT_EQ(controller->todoModel(), nullptr);
    EXPECT_TRUE(controller->chunksArray().empty());
    EXPECT_EQ(controller->titleLab()->text(), QString());
    EXPECT_TRUE(controller->addView()->isHidden());
    EXPECT_EQ(controller->titleView()->height(), 50);
    EXPECT_TRUE(controller->textView()->isReadOnly());

    // The first note, made with "+" and then clicked, shows its add field.
    QXNoteListColumn* column = controller->menubarView()->column();
    column->addNote("购物");
    // The new row reaches the model later, so the test waits for it before using index 0.
    ASSERT_TRUE(pumpUntil([&] { return column->model()->rows().size() == 1; }));
    ASSERT_TRUE(settled());
    QTableView* table = column->tableView();
    // Changing the current index stands in for the click; the selection change is what opens the
    // note.
    table->setCurrentIndex(table->model()->index(0, 0));
    ASSERT_TRUE(settled());
    ASSERT_NE(controller->todoModel(), nullptr);
    EXPECT_EQ(controller->titleLab()->text(), QStringLiteral("购物"));
    EXPECT_FALSE(controller->addView()->isHidden());
    EXPECT_TRUE(controller->addTF()->isEnabled());
    EXPECT_EQ(controller->titleView()->height(), 90);
}

// A smart list is opened as a note model with a fixed id, here "Done". The title and item table
// therefore work as for a note, while the add field goes away because there is no real note to add
// to.
TEST_F(TodoTabTest, ASmartListShowsItsTitleWithoutAddFieldAndMarksOnlyItsEntry) {
    const auto note = makeTodoNote("工作");
    makeItem(note, "done item", [](QXTodoChunksModel& i) {
        i.done = "on";
        i.done_at = 10;
    });
    host();
    auto* header = controller->menubarView()->headerView();
    EXPECT_EQ(header->height(), QXTodoMenubarHeaderView::kHeight);
    header->todoDoneEvent();
    ASSERT_TRUE(settled());
    EXPECT_EQ(controller->todoModel()->note_id, "Done");
    EXPECT_EQ(controller->titleLab()->text(), QStringLiteral("已完成"));
    EXPECT_TRUE(controller->addView()->isHidden());
    EXPECT_EQ(controller->titleView()->height(), 50);
    EXPECT_THAT(rowTexts(), ElementsAre("done item"));
    // The header counts its entries from 0, so the finished list is 3; -1 below means that no
    // entry is chosen.
    EXPECT_EQ(header->chosenIndex(), 3);
    // No note row looks chosen while a smart list is open.
    EXPECT_FALSE(controller->menubarView()->column()->model()->rowOfId("Done"));
    // The column still remembers the smart list's id as opened, although rowOfId() finds no row
    // for it.
    EXPECT_EQ(controller->menubarView()->column()->model()->openedId(), "Done");

    // Choosing a note row clears the smart-list entries.
    auto* column = controller->menubarView()->column();
    QTableView* notes = column->tableView();
    // The click goes to the viewport because a table view receives its mouse events there, and
    // visualRect() is in viewport coordinates.
    QTest::mouseClick(notes->viewport(), Qt::LeftButton, {},
                      notes->visualRect(column->model()->index(0, 0)).center());
    ASSERT_TRUE(settled());
    EXPECT_EQ(header->chosenIndex(), -1);
    EXPECT_EQ(controller->todoModel()->note_id, note->note_id);
    EXPECT_EQ(controller->titleView()->height(), 90);
}

// Checks the limits twice: first as plain arithmetic through the static function, then on the real
// splitter.
TEST_F(TodoTabTest, SplitViewKeepsItsDividersWithinTheirLimits) {
    struct Case {
        int divider, proposed, expected;
    };
    // Divider 0 stays within 150 to 280 and divider 1 within 350 to 630, so 100 becomes 150 and
    // 900 becomes 630. Any other divider, such as 2, passes its position through unchanged.
    for (const Case& c : {Case{0, 100, 150}, Case{0, 200, 200}, Case{0, 400, 280},
                          Case{1, 300, 350}, Case{1, 500, 500}, Case{1, 900, 630}, Case{2, 42, 42}})
        EXPECT_EQ(QXTodoController::constrainSplitPosition(c.divider, c.proposed), c.expected)
            << c.divider << " " << c.proposed;
    host();
    QSplitter* split = controller->splitView();
    ASSERT_EQ(split->count(), 3);
    // A drag far left or right ends at the limits.
    split->setSizes({60, 600, 400});
    // QSplitter emits splitterMoved only for a dragged handle, not for setSizes(), so the test
    // emits it by hand to make the controller apply its limits.
    emit split->splitterMoved(60, 1);
    EXPECT_GE(split->sizes()[0], 150);
    split->setSizes({200, 700, 160});
    // The second divider's position counts everything to its left: 200 + 1 for the handle + 700 =
    // 901, far beyond the limit of 630.
    emit split->splitterMoved(200 + 1 + 700, 2);
    EXPECT_LE(split->sizes()[0] + split->handleWidth() + split->sizes()[1], 630);
}

// Note A is linked to the top folder itself, B to a sub-folder whose parent is that folder, and C
// to none. Filtering by "top" must match folder_id as well as parent_folder_id, which gives A and
// B.
TEST_F(TodoTabTest, ATopFolderFilterListsItsSubFoldersNotesAndItsDeletionClearsIt) {
    const auto a = makeTodoNote("A");
    const auto b = makeTodoNote("B");
    const auto c = makeTodoNote("C");
    auto link = [](const std::string& note, const char* parent, const char* folder) {
        QXFolderNoteModel row;
        row.note_id = note;
        row.parent_folder_id = parent;
        row.folder_id = folder;
        row.note_type = "todo_note";
        EXPECT_TRUE(row.saveToDB());
    };
    link(a->note_id, "", "top");
    link(b->note_id, "top", "sub");
    host();
    // The folder exists only in memory: the links above carry its id, and the folder button takes
    // its name from this object.
    auto top = std::make_shared<QXFolderModel>();
    top->folder_id = "top";
    top->folder_name = "工作";
    // The second argument names the action: "选择" sets the filter, "删除" reports a deleted folder
    // and "全部" shows all notes.
    controller->folderChosen(top, QStringLiteral("选择"));
    ASSERT_TRUE(settled());
    EXPECT_THAT(listedNames(), ::testing::UnorderedElementsAre("A", "B"));
    EXPECT_EQ(controller->menubarView()->column()->folderButton()->text(), QStringLiteral("工作"));

    // Another folder's deletion leaves the filter; the filter's own clears it.
    auto other = std::make_shared<QXFolderModel>();
    other->folder_id = "other";
    controller->folderChosen(other, QStringLiteral("删除"));
    ASSERT_TRUE(settled());
    // Compares shared pointers, so the controller must still hold this very object, not an equal
    // copy.
    EXPECT_EQ(controller->folderModel(), top);
    controller->folderChosen(top, QStringLiteral("删除"));
    ASSERT_TRUE(settled());
    EXPECT_EQ(controller->folderModel(), nullptr);
    EXPECT_THAT(listedNames(), ::testing::UnorderedElementsAre("A", "B", "C"));
    (void)c;
}

// Follows the whole path from the button through the pop-over's callback to the filtered list.
TEST_F(TodoTabTest, TheFolderButtonOpensTheFolderPopoverWhosePickFiltersTheList) {
    const auto a = makeTodoNote("A");
    makeTodoNote("B");
    QXFolderNoteModel link;
    link.note_id = a->note_id;
    link.folder_id = "f";
    link.note_type = "todo_note";
    ASSERT_TRUE(link.saveToDB());
    host();
    controller->menubarView()->column()->folderButton()->click();
    settle();
    ASSERT_NE(controller->folderPopover(), nullptr);
    EXPECT_TRUE(controller->folderPopover()->isShown());
    auto folder = std::make_shared<QXFolderModel>();
    folder->folder_id = "f";
    folder->folder_name = "项目";
    // Calls the callback that the pop-over's controller holds, in place of a click on a folder
    // row. The pick must both filter the list and close the pop-over.
    controller->folderPopover()->controller()->folderBlock(folder, QStringLiteral("选择"));
    ASSERT_TRUE(settled());
    EXPECT_THAT(listedNames(), ElementsAre("A"));
    EXPECT_FALSE(controller->folderPopover()->isShown());
    // "全部": every note again.
    controller->folderChosen(nullptr, QStringLiteral("全部"));
    ASSERT_TRUE(settled());
    EXPECT_EQ(listedNames().size(), 2u);
}

// Sends the same event as the note's share entry and checks what the sheet is filled with: the
// note's id, title and type, plus the starting choices "permanent" and "public".
TEST_F(TodoTabTest, TheShareRowOfANoteOpensTheShareSheetForIt) {
    const auto note = makeTodoNote("分享我");
    host();
    controller->todoMenubarEvent(controller->listArray().front(), QXTodoMenubarView::kShare);
    settle();
    ASSERT_NE(controller->shareSheet(), nullptr);
    const QXShareModel& share = controller->shareSheet()->shareModel();
    EXPECT_EQ(share.note_id, note->note_id);
    EXPECT_EQ(share.note_title, "分享我");
    EXPECT_EQ(share.note_type, "todo_note");
    EXPECT_EQ(share.validity_type, "permanent");
    EXPECT_EQ(share.share_type, "public");
    EXPECT_TRUE(controller->shareSheet()->window()->isVisible());
}

// A gets 30 items and B one, so a late result of A's load would show at once as extra rows or a
// wrong title.
TEST_F(TodoTabTest, NotesChosenFastShowOnlyTheLastOnesItems) {
    const auto a = makeTodoNote("A");
    const auto b = makeTodoNote("B");
    for (int i = 0; i < 30; ++i)
        makeItem(a, "a" + std::to_string(i));
    makeItem(b, "b0");
    host();
    NotePtr noteA, noteB;
    // Picks the notes out by id, since the list's order is not the order of creation.
    for (const auto& note : controller->listArray())
        (note->note_id == a->note_id ? noteA : noteB) = note;
    // There is deliberately no wait between the two events: the second must arrive while the first
    // load may still be under way.
    controller->todoMenubarEvent(noteA, QXTodoMenubarView::kOpen);
    controller->todoMenubarEvent(noteB, QXTodoMenubarView::kOpen);
    ASSERT_TRUE(settled());
    EXPECT_THAT(rowTexts(), ElementsAre("b0"));
    EXPECT_EQ(controller->titleLab()->text(), QStringLiteral("B"));
}

// The screen as the program hosts it: tab 1 of the home window, made through the registry.
TEST_F(TodoTabTest, IsTabOneOfTheHomeWindow) {
    const auto note = makeTodoNote("工作");
    makeItem(note, "first");
    // The home window gets this tab from the registry, so a missing entry stops the test here with
    // a clear cause.
    ASSERT_TRUE(QXScreenRegistry::shared().todoController);
    auto home = std::make_unique<QXHomeController>();
    QWidget* view = home->view();
    view->resize(1200, 760);
    view->show();
    settle();
    auto* todo = dynamic_cast<QXTodoController*>(home->todoController());
    ASSERT_NE(todo, nullptr);
    // Finding the controller's own splitter inside page 1 proves that the tab holds this
    // controller's view and not just any page.
    EXPECT_EQ(home->tabView()->widget(1)->findChild<QSplitter*>(), todo->splitView());
    home->todoEvent();
    EXPECT_EQ(home->selectIndex(), 1);
    // Waits for both conditions, because isLoading() alone could already be false before the load
    // has started.
    ASSERT_TRUE(pumpUntil([&] { return !todo->isLoading() && !todo->chunksArray().empty(); }));
    EXPECT_EQ(todo->chunksArray().front()->content_text, "first");
    EXPECT_TRUE(todo->textView()->isVisibleTo(view));
    // The home window goes first, so idle() is checked with the screen already torn down.
    home.reset();
    EXPECT_TRUE(idle());
}

// The tab view owns the screen's view and may delete it before the controller: the typing
// is stored first, and the controller touches nothing of the view afterwards.
TEST_F(TodoTabTest, TypingSurvivesTheViewGoingBeforeTheController) {
    const auto note = makeTodoNote("工作");
    const auto item = makeItem(note, "first");
    host();
    type(QStringLiteral("!"));
    // Nothing stores the typing explicitly: deleting the view must do it, and the next line reads
    // the record back at once.
    delete controller->view();
    EXPECT_EQ(stored(*item)->content_text, "first!");
    // Both calls normally end in the view; with it gone they must return without touching a
    // widget.
    controller->searchTodoData();
    controller->loadTodoLocalCompleteBlock();
    // Moves time on far enough for the delayed upload, which must still run without the view.
    advance(std::chrono::seconds(6));
    ASSERT_TRUE(idle());
    EXPECT_EQ(serverText(item->chunk_id).find("first!") != std::string::npos, true);
    controller.reset();
}

// The rows hold only what they show; a row with a rule gets its repeat text from its record,
// the same text the record itself gives.
TEST_F(TodoTabTest, ALoadedRowWithARuleShowsItsRecordsRepeatText) {
    // The day is fixed before the items are made, so the reminder at 10:00 lies one hour ahead and
    // the rule's text does not depend on the real date.
    setNow(QDate(2026, 1, 5), QTime(9, 0));
    const auto note = makeTodoNote("工作");
    const auto reminded = makeItem(note, "reminded", [](QXTodoChunksModel& i) {
        i.sort = 3;
        i.constant_pattern = "date";
        i.constant_dates = "2026-01-05 2026-01-12";
        i.constant_at = "2026-01-05 10:00:00";
        i.notify_popup = "on";
        i.notify_hour = 10;
    });
    makeItem(note, "plain", [](QXTodoChunksModel& i) { i.sort = 2; });
    makeItem(note, "finished", [](QXTodoChunksModel& i) {
        i.sort = 1;
        i.constant_pattern = "every_day";
        i.constant_at = "2026-01-05";
        i.done = "on";
    });
    host();
    // Joins the pieces of a row's repeat text, which the model keeps apart, so they compare with
    // the record's single string.
    auto shown = [&](const std::string& text) {
        QString all;
        for (const auto& piece : controller->chunksModel()->repeatOf(rowOf(text)))
            all += piece.text;
        return all.toStdString();
    };
    const auto record = stored(*reminded);
    ASSERT_NE(record, nullptr);
    const std::string expected =
        QXTodoRequestModel::compositionRepeatTextFromChunkModel(*record, false).text;
    // Without this check two empty texts would compare equal and the test would prove nothing.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(shown("reminded"), expected);
    EXPECT_NE(expected.find("10:00"), std::string::npos);
    EXPECT_EQ(shown("plain"), "");
    // This item does have a daily rule, but it is done, so its row shows no repeat text.
    EXPECT_EQ(shown("finished"), "");
}

} // namespace
