// Three to-do notes made one after another while the server holds their creates: each opens as
// its name is given, the first item typed at once after each name is added to it there, and it
// lands in its own note, here and on the server, one row per note, whatever order the answers
// come in.
#include "TodoScreenFixture.h"

#include "../notes/FastNewNotesTest.h"

#include "screens/notes/QXNoteListModel.h"

using namespace qx::test;

namespace {

class TodoFastNewNotesTest : public FastNewNotesTest<TodoScreenTest> {
protected:
    QXNoteListColumn* column() const { return controller->menubarView()->column(); }
    static NotePtr storedNamed(const std::string& title) {
        return QXTodoModel::searchSingleWithWhere(
            DBWhere("title = ? and delete_at = 0", {qx::Value(title)}));
    }
};

TEST_P(TodoFastNewNotesTest, EachFirstItemLandsInItsOwnNote) {
    const NotePtr keep = makeTodoNote("留下");
    makeItem(keep, "留下的事");
    host();
    ASSERT_TRUE(open(keep->note_id));
    // A row clicked before the first "+": the list has the keyboard.
    QTableView* list = column()->tableView();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(column()->model()->index(0, 0)).center());
    settle();

    holdAnswers("/upgrade/todo_note", "/upgrade/todo_chunk");
    for (const NewNote& note : notes()) {
        ASSERT_TRUE(make(column(), note)) << note.name.toStdString();
        // Open before any answer, its first item added to it there.
        const std::string localId = column()->model()->openedId();
        ASSERT_TRUE(controller->todoModel());
        EXPECT_EQ(controller->todoModel()->note_id, localId);
        EXPECT_EQ(controller->view()->window()->focusWidget(), controller->addTF());
        ASSERT_TRUE(pumpUntil([&] { return itemsOf(localId).size() == 1; }));
        EXPECT_EQ(itemsOf(localId)[0]->content_text, note.text());
    }
    EXPECT_EQ(listedTitles(column()), (std::vector<std::string>{"六", "五", "四", "留下"}));

    const auto answered = [](const std::string& name) {
        const NotePtr note = storedNamed(name);
        return note && !note->isLocal;
    };
    const auto opened = [&] {
        const NotePtr last = storedNamed("六");
        return last && column()->model()->openedId() == last->note_id &&
               itemsOf(last->note_id).size() == 1;
    };
    ASSERT_TRUE(answer(answered, opened));
    ASSERT_TRUE(settled());

    for (const NewNote& typed : notes()) {
        const std::string name = typed.name.toStdString();
        const NotePtr note = storedNamed(name);
        ASSERT_TRUE(note) << name;
        const std::vector<ItemPtr> items = itemsOf(note->note_id);
        ASSERT_EQ(items.size(), 1u) << name;
        EXPECT_EQ(items[0]->content_text, typed.text()) << name;
        EXPECT_FALSE(items[0]->isLocal) << name << ": sent";
        const nlohmann::json onServer = serverItem(items[0]->chunk_id);
        EXPECT_EQ(onServer.value("note_id", ""), note->note_id) << name;
        EXPECT_NE(onServer.value("content", "").find(typed.committed.toStdString()),
                  std::string::npos)
            << name << ": " << onServer;
    }
    EXPECT_EQ(itemsOf(keep->note_id).size(), 1u);
    EXPECT_EQ(server->recordCount("todo_chunk", userId()), 4);
    EXPECT_TRUE(controller->addTF()->text().isEmpty()) << controller->addTF()->text().toStdString();
    // The last note made is open, the newest on top.
    ASSERT_TRUE(controller->todoModel());
    EXPECT_EQ(controller->todoModel()->title, "六");
    EXPECT_EQ(rowTexts(), std::vector<std::string>{"c六的事"});
    EXPECT_EQ(listedTitles(column()), (std::vector<std::string>{"六", "五", "四", "留下"}));
    for (const QXNoteListRow& row : column()->model()->rows())
        EXPECT_TRUE(row.isOnServer()) << row.title;
    controller->searchTodoData();
    EXPECT_EQ(listedTitles(column()), (std::vector<std::string>{"六", "五", "四", "留下"}));
}

INSTANTIATE_TEST_SUITE_P(AnswerOrders, TodoFastNewNotesTest, ::testing::ValuesIn(kAnswerOrders),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
