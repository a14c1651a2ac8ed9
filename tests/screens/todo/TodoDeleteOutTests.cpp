// Typing in a to-do item whose delete is on its way when the program ends, the account signs
// out or the screen closes. The server has run (or refused) the delete and holds its answer.
// The item's row keeps the typing, and the delete's outcome decides: the typing stays with
// the item when the server refused the delete, and goes with it when the delete went through,
// now or sent again by the next push when its answer never came (no item comes back).
#include "TodoScreenFixture.h"

#include "sync/QXRequestModel.h"
#include "ui_support/LaunchedProgram.h"

#include <gmock/gmock.h>

#include <csignal>
#include <functional>

namespace qx::test {
namespace {

enum class End { Quit, Sigterm, SignOut };

struct Case {
    const char* name;
    End end;
    bool serverDeletes;    // else it refuses the delete
    bool anotherRowOpened; // the typing held apart from the editor
};

class TodoDeleteOutExitTest : public TodoScreenTest, public LaunchedProgram {
protected:
    void TearDown() override {
        endProgram();
        TodoScreenTest::TearDown();
    }
    // The program as main makes it, launched with the stored account into the home window.
    QXTodoController* launch() {
        QXHomeController* home = launchHome(&settle);
        return home ? dynamic_cast<QXTodoController*>(home->todoController()) : nullptr;
    }
    static bool loaded(QXTodoController* todo) {
        return pumpUntil([&] { return !todo->isLoading(); }) && idle();
    }
    static int rowIn(QXTodoController* todo, const std::string& text) {
        const auto& rows = todo->chunksArray();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i]->content_text == text) return int(i);
        return -1;
    }
    static void clickRowIn(QXTodoController* todo, int row) {
        QTableView* table = todo->tableView();
        const QRect rect = table->visualRect(todo->chunksModel()->index(row, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());
        settle();
    }
    // What the next start does first: the push of every kind, then the pulls.
    bool nextStart() {
        bool pushed = false, pulled = false;
        QXRequestModel::loadSncLocalDispatchAllNoteCompleteBlock([&](bool) { pushed = true; });
        if (!pumpUntil([&] { return pushed; })) return false;
        QXRequestModel::loadLatestDispatchAllNoteCompleteBlock([&](bool) { pulled = true; });
        return pumpUntil([&] { return pulled; }) && idle();
    }
};

// The quit, SIGTERM and "退出", with the real application delegate and home window around the
// screen. The end's answer never reaches this run: nothing runs after the end but the cancel
// of what was in flight; the next start's push sends the delete again.
TEST_F(TodoDeleteOutExitTest, TheDeleteStandsWhetherOrNotTheServerRanIt) {
    const Case cases[] = {
        {"quit, delete refused", End::Quit, false, false},
        {"quit, deleted", End::Quit, true, false},
        {"SIGTERM, delete refused, another row open", End::Sigterm, false, true},
        {"SIGTERM, deleted", End::Sigterm, true, false},
        {"退出, delete refused", End::SignOut, false, false},
        {"退出, deleted, another row open", End::SignOut, true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quits = 0;
        const std::string text = "item" + std::to_string(++n);
        const std::string typed = text + "z";
        const auto note = makeTodoNote(c.name);
        makeItem(note, "other");
        const auto item = makeItem(note, text);
        const int itemsOnServer = server->recordCount("todo_chunk", userId());

        QXTodoController* todo = launch();
        ASSERT_TRUE(todo);
        ASSERT_TRUE(loaded(todo));
        for (const auto& listed : todo->listArray())
            if (listed->note_id == note->note_id)
                todo->todoMenubarEvent(listed, QXTodoMenubarView::kOpen);
        ASSERT_TRUE(loaded(todo));
        ASSERT_GE(rowIn(todo, text), 0);
        clickRowIn(todo, rowIn(todo, text));
        ASSERT_EQ(todo->chunkModel()->chunk_id, item->chunk_id);
        RichTextEditor* editor = todo->textView();
        editor->setFocus();
        editor->moveCursor(QTextCursor::End);
        typeInto(editor, QStringLiteral("z"));
        ASSERT_GT(todo->lastTextChangeTime(), 0);

        server::PathFault held;
        if (!c.serverDeletes) {
            held.code = "NoPermission";
            held.msg = "不允许";
        }
        held.delay = std::chrono::minutes(10); // never answered in this run
        held.times = 1;
        server->setFault("/upgrade/todo_chunk", held);
        todo->deleteItem(item->chunk_id);
        ASSERT_TRUE(pumpUntil([&] { return server->heldReplies() == 1; }));
        if (c.anotherRowOpened) {
            clickRowIn(todo, rowIn(todo, "other"));
            ASSERT_EQ(todo->textView()->toPlainText().toStdString(), "other");
        }

        switch (c.end) {
        case End::Quit:
            delegate->terminate();
            break;
        case End::Sigterm:
            std::raise(SIGTERM);
            ASSERT_TRUE(pumpUntil([&] { return quits > 0; }));
            break;
        case End::SignOut:
            delegate->logout();
            break;
        }
        // The process ends (or the login window replaced the home window): the delete's
        // answer never comes.
        ui::Application::setDelegate(nullptr);
        delegate.reset();
        settle();
        QXHttpsRequest::cancelAllRequest();
        settle();
        server->releaseHeldReplies();
        server->clearFaults();
        ASSERT_TRUE(idle());

        if (c.end == End::SignOut) ASSERT_TRUE(signIn());
        ASSERT_TRUE(nextStart());
        // The user confirmed the delete and saw the row leave: the next start's push sends it
        // again when the first never took effect, and the item goes with its typing.
        EXPECT_EQ(stored(*item), nullptr);
        EXPECT_NE(serverItem(item->chunk_id).value("delete_at", std::int64_t(0)), 0);
        EXPECT_EQ(server->recordCount("todo_chunk", userId()), itemsOnServer)
            << "the deleted item came back as a new one";
        for (const auto& left : itemsOf(note->note_id))
            EXPECT_NE(left->content_text, typed);
    }
}

class TodoDeleteOutTest : public TodoScreenTest {
protected:
    void SetUp() override {
        TodoScreenTest::SetUp();
        note = makeTodoNote("工作");
        for (const char* text : {"item1", "item2", "item3"})
            makeItem(note, text);
        host();
    }
    // Types into the item and starts its delete, which the server runs (or refuses) and holds
    // the answer of.
    void typeAndDelete(const std::string& text, bool serverDeletes) {
        clickRow(rowOf(text));
        type(QStringLiteral("z"));
        server::PathFault held;
        if (!serverDeletes) {
            held.code = "NoPermission";
            held.msg = "不允许";
        }
        held.delay = std::chrono::minutes(10); // until released
        held.times = 1;
        server->setFault("/upgrade/todo_chunk", held);
        controller->deleteItem(chunkIdOf(text));
        ASSERT_TRUE(pumpUntil([&] { return server->heldReplies() == 1; }));
    }
    NotePtr note;
};

// The screen closes (its home window goes) while the delete is out; the answer comes after.
TEST_F(TodoDeleteOutTest, ClosingTheScreenKeepsTheTypingForTheDeletesAnswer) {
    for (const bool serverDeletes : {false, true}) {
        SCOPED_TRACE(serverDeletes ? "deleted" : "refused");
        const std::string text = serverDeletes ? "item2" : "item3";
        const std::string id = chunkIdOf(text);
        typeAndDelete(text, serverDeletes);
        controller.reset();
        server->releaseHeldReplies();
        ASSERT_TRUE(idle());
        settle();
        const auto row = stored(note->note_id, id);
        if (serverDeletes) {
            EXPECT_EQ(row, nullptr);
        } else {
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->content_text, text + "z");
            EXPECT_EQ(row->delete_at, 0);
            ASSERT_TRUE(pushItems());
            EXPECT_THAT(serverText(id), ::testing::HasSubstr(text + "z"));
        }
        host();
    }
    EXPECT_EQ(rowTexts(), (std::vector<std::string>{"item3z", "item1"}));
}

// A reload while the delete is out leaves the item out (it is being deleted); a refusal lists
// it again with its typing.
TEST_F(TodoDeleteOutTest, ARefusedDeleteListsTheItemAgainAfterAReload) {
    const std::string id = chunkIdOf("item2");
    typeAndDelete("item2", false);
    bool reloaded = false; // (the delete stays in flight meanwhile)
    controller->loadTodoLocalCompleteBlock([&] { reloaded = true; });
    ASSERT_TRUE(pumpUntil([&] { return reloaded; }));
    EXPECT_EQ(rowOf("item2"), -1);
    EXPECT_NE(controller->chunkModel()->chunk_id, id);
    server->releaseHeldReplies();
    ASSERT_TRUE(settled());
    EXPECT_GE(rowOf("item2z"), 0);
    EXPECT_EQ(stored(note->note_id, id)->content_text, "item2z");
    EXPECT_THAT(serverText(id), ::testing::HasSubstr("item2z"));
}

} // namespace
} // namespace qx::test
