// A new to-do note's create held at the server while the user, after adding its first item in it
// (it opened as its name was given), opens another note and types an item into its add field:
// that item is the other note's, which keeps the screen when the answer comes, and the first
// item is the new note's, here and on the server.
#include "TodoScreenFixture.h"

#include "../notes/FastNewNotesTest.h"

using namespace qx::test;

namespace {

class TodoMovedWhileCreatingTest : public FastNewNotesTest<TodoScreenTest> {
protected:
    QXNoteListColumn* column() const { return controller->menubarView()->column(); }
    static std::vector<std::string> textsOf(const std::string& noteId) {
        std::vector<std::string> texts;
        for (const ItemPtr& item : itemsOf(noteId))
            texts.push_back(item->content_text);
        std::sort(texts.begin(), texts.end());
        return texts;
    }
};

TEST_F(TodoMovedWhileCreatingTest, AnItemTypedIntoAnotherNotesAddFieldAfterOpeningItLandsThere) {
    const NotePtr first = makeTodoNote("甲");
    makeItem(first, "甲事");
    const NotePtr other = makeTodoNote("乙");
    makeItem(other, "乙事");
    host();
    ASSERT_TRUE(open(first->note_id));
    holdAnswers("/upgrade/todo_note");
    ASSERT_TRUE(
        make(column(), {QStringLiteral("新"), QStringLiteral("abc"), QStringLiteral("的事")}));

    clickNoteRow(column(), other->note_id);
    settle();
    ASSERT_TRUE(controller->todoModel());
    ASSERT_EQ(controller->todoModel()->note_id, other->note_id);
    QTest::mouseClick(controller->addTF(), Qt::LeftButton);
    typeAtWindow(controller->view()->window(), QStringLiteral("xyz\n"));
    ASSERT_TRUE(pumpUntil([&] { return textsOf(other->note_id).size() == 2; }));
    EXPECT_EQ(textsOf(other->note_id), (std::vector<std::string>{"xyz", "乙事"})) << "at once";

    answerHeld();
    ASSERT_TRUE(settled());
    settle();
    ASSERT_TRUE(settled());
    ASSERT_TRUE(controller->todoModel());
    EXPECT_EQ(controller->todoModel()->note_id, other->note_id) << "the note typed in keeps it";
    EXPECT_EQ(controller->addTF()->text(), QString());
    const NotePtr made = QXTodoModel::searchSingleWithWhere(
        DBWhere("title = ? and delete_at = 0", {qx::Value(std::string("新"))}));
    ASSERT_TRUE(made);
    const std::vector<ItemPtr> items = itemsOf(made->note_id);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->content_text, "abc的事");
    EXPECT_FALSE(items[0]->isLocal) << "sent";
    EXPECT_EQ(serverItem(items[0]->chunk_id).value("note_id", ""), made->note_id);
    EXPECT_EQ(textsOf(other->note_id), (std::vector<std::string>{"xyz", "乙事"}));
    EXPECT_EQ(textsOf(first->note_id), std::vector<std::string>{"甲事"});
    EXPECT_EQ(server->recordCount("todo_chunk", userId()), 4);
}

// The list read again while the create is out (the tab shown again) lists the new note once,
// under its temporary id; opened from that row after another note, it is the same note: a
// second item added there joins the first, both kept here and on the server, one row after the
// answer and in every list read then.
TEST_F(TodoMovedWhileCreatingTest, TheNoteReopenedFromAListReadAgainKeepsBothItems) {
    const NotePtr other = makeTodoNote("乙");
    makeItem(other, "乙事");
    host();
    ASSERT_TRUE(open(other->note_id));
    holdAnswers("/upgrade/todo_note");
    ASSERT_TRUE(make(column(), {QStringLiteral("新"), QStringLiteral("first"), {}}));
    const std::string localId = column()->model()->openedId();

    controller->searchTodoData();
    ASSERT_TRUE(pumpUntil([&] { return !controller->isLoading(); }));
    settle();
    EXPECT_EQ(listedNamed(column(), "新"), 1);
    clickNoteRow(column(), other->note_id);
    settle();
    clickNoteRow(column(), localId);
    settle();
    ASSERT_TRUE(controller->todoModel());
    ASSERT_EQ(controller->todoModel()->note_id, localId);
    QTest::mouseClick(controller->addTF(), Qt::LeftButton);
    typeAtWindow(controller->view()->window(), QStringLiteral("second\n"));
    ASSERT_TRUE(pumpUntil([&] { return textsOf(localId).size() == 2; }));

    answerHeld();
    ASSERT_TRUE(settled());
    settle();
    ASSERT_TRUE(settled());
    const NotePtr made = QXTodoModel::searchSingleWithWhere(
        DBWhere("title = ? and delete_at = 0", {qx::Value(std::string("新"))}));
    ASSERT_TRUE(made);
    EXPECT_FALSE(made->isLocal);
    EXPECT_EQ(textsOf(made->note_id), (std::vector<std::string>{"first", "second"}));
    for (const ItemPtr& item : itemsOf(made->note_id))
        EXPECT_EQ(serverItem(item->chunk_id).value("note_id", ""), made->note_id)
            << item->content_text;
    EXPECT_EQ(server->recordCount("todo_chunk", userId()), 3);
    EXPECT_EQ(listedNamed(column(), "新"), 1);
    controller->searchTodoData();
    ASSERT_TRUE(settled());
    EXPECT_EQ(listedNamed(column(), "新"), 1);
    EXPECT_TRUE(column()->model()->rowWithId(made->note_id));
}

} // namespace
