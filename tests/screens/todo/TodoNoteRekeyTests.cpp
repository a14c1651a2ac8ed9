// A to-do note made offline and open in the screen while a push creates it on the server: the
// create's answer re-keys the stored note and its items under the screen. What the user types
// before, while and after the answer is the note's: added items and edited item text land in
// it, here and on the server; the note stays open and its add field keeps what it holds.
#include "TodoScreenFixture.h"
#include "support/ReplacedNoteId.h"

#include "platform/ui/Alert.h"
#include "sync/QXRecordStore.h"

#include <QClipboard>

#include <gmock/gmock.h>

#include <algorithm>

using namespace qx::test;
using ::testing::UnorderedElementsAre;

namespace {

constexpr const char* kNotePath = "/upgrade/todo_note";

class TodoNoteRekeyTest : public TodoScreenTest {
protected:
    // A note created while the server cannot be reached: stored pending, under a temporary id.
    NotePtr makeOfflineNote(const std::string& title) {
        qx::server::PathFault down;
        down.httpStatus = 503;
        server->setFault(kNotePath, down);
        auto note = std::make_shared<QXTodoModel>();
        note->title = title;
        note->setContent(R"({"version":"101","content":[]})");
        note->theme = "theme5";
        note->privacy = "off";
        note->top = "off";
        bool answered = false;
        QXTodoRequestModel::loadTodoCreateTodoModel(
            note, [&](bool, const qx::Value&, NotePtr) { answered = true; });
        EXPECT_TRUE(pumpUntil([&] { return answered; }));
        server->clearFault(kNotePath);
        EXPECT_TRUE(note->isLocal);
        return note;
    }
    // The push of notes starts with the create's answer held at the server; true once held.
    bool pushHeld() {
        qx::server::PathFault held;
        held.delay = std::chrono::minutes(2); // until released
        server->setFault(kNotePath, held);
        pushing = true;
        QXTodoRequestModel::loadSncLocalDispatchTodoCompleteBlock([&](bool) { pushing = false; });
        return pumpUntil([&] { return server->heldReplies() > 0; });
    }
    // The held answer goes out; nothing of it is taken in yet.
    void releaseHeld() {
        server->clearFault(kNotePath);
        server->releaseHeldReplies();
    }
    // Waits for the push to end; answers the server id the note was re-keyed to.
    std::string pushed(const std::string& localId) {
        EXPECT_TRUE(pumpUntil([&] { return !pushing; }));
        const std::string serverId = qx::test::replacementOf(localId);
        EXPECT_FALSE(serverId.empty()) << "not re-keyed";
        return serverId;
    }
    std::string push(const std::string& localId) {
        pushing = true;
        QXTodoRequestModel::loadSncLocalDispatchTodoCompleteBlock([&](bool) { pushing = false; });
        return pushed(localId);
    }
    // A line typed into the add field and Return, as the keyboard gives it.
    void addLine(const QString& text) {
        controller->addTF()->setFocus();
        typeInto(controller->addTF(), text);
        QTest::keyClick(controller->addTF(), Qt::Key_Return);
    }
    std::vector<std::string> textsOf(const std::string& noteId) const {
        std::vector<std::string> texts;
        for (const ItemPtr& item : itemsOf(noteId))
            texts.push_back(item->content_text);
        return texts;
    }
    // The server's copies of the note's items: every stored item sent, and each held there
    // under the note with the same text.
    std::vector<std::string> serverTextsOf(const std::string& noteId) const {
        std::vector<std::string> texts;
        for (const ItemPtr& item : itemsOf(noteId)) {
            const auto record = serverItem(item->chunk_id);
            if (item->isLocal || record.is_null() || record.value("note_id", "") != noteId)
                continue;
            ItemPtr copy = std::make_shared<QXTodoChunksModel>();
            copy->setContent(record.value("content", std::string()));
            texts.push_back(copy->content_text);
        }
        return texts;
    }
    QString alertText() const {
        return controller->alert() ? controller->alert()->messageText() : QString();
    }

    bool pushing = false;
};

TEST_F(TodoNoteRekeyTest, ItemsAddedBeforeWhileAtAndAfterTheCreateAnswerAllLandInTheNote) {
    makeTodoNote("别的");
    const NotePtr note = makeOfflineNote("离线");
    host();
    ASSERT_TRUE(open(note->note_id));
    addLine(QStringLiteral("before"));
    ASSERT_TRUE(settled());

    ASSERT_TRUE(pushHeld());
    addLine(QStringLiteral("while"));
    ASSERT_TRUE(pumpUntil([&] { return itemsOf(note->note_id).size() == 2; }));
    // Typed as the answer arrives, before it is taken in.
    releaseHeld();
    addLine(QStringLiteral("at"));
    const std::string serverId = pushed(note->note_id);
    addLine(QStringLiteral("after"));
    ASSERT_TRUE(settled());

    EXPECT_EQ(alertText(), QString()) << "no false \"note gone\"";
    EXPECT_EQ(controller->addTF()->text(), QString()) << "every line taken";
    ASSERT_TRUE(controller->todoModel());
    EXPECT_EQ(controller->todoModel()->note_id, serverId) << "the note stays open";
    EXPECT_THAT(textsOf(serverId), UnorderedElementsAre("before", "while", "at", "after"));
    EXPECT_TRUE(itemsOf(note->note_id).empty()) << "nothing left under the temporary id";
    EXPECT_THAT(rowTexts(), UnorderedElementsAre("before", "while", "at", "after"));

    // The items still local go with the next push; every one is the note's on the server.
    ASSERT_TRUE(pushItems());
    ASSERT_TRUE(settled());
    EXPECT_THAT(serverTextsOf(serverId), UnorderedElementsAre("before", "while", "at", "after"));
    EXPECT_EQ(server->recordCount("todo_chunk", userId()), 4);
}

TEST_F(TodoNoteRekeyTest, ARefusedCreateLeavesTheNoteLocalOpenAndTakingItems) {
    const NotePtr note = makeOfflineNote("离线");
    host();
    ASSERT_TRUE(open(note->note_id));
    // The server fails the create, slowly: nothing re-keys the note.
    qx::server::PathFault refused;
    refused.httpStatus = 503;
    refused.delay = std::chrono::minutes(2); // until released
    server->setFault(kNotePath, refused);
    pushing = true;
    QXTodoRequestModel::loadSncLocalDispatchTodoCompleteBlock([&](bool) { pushing = false; });
    ASSERT_TRUE(pumpUntil([&] { return server->heldReplies() > 0; }));
    addLine(QStringLiteral("while"));
    server->releaseHeldReplies();
    ASSERT_TRUE(pumpUntil([&] { return !pushing; }));
    EXPECT_TRUE(qx::test::replacementOf(note->note_id).empty());
    addLine(QStringLiteral("after"));
    controller->searchTodoData();
    ASSERT_TRUE(settled());

    EXPECT_EQ(alertText(), QString());
    ASSERT_TRUE(controller->todoModel());
    EXPECT_EQ(controller->todoModel()->note_id, note->note_id);
    EXPECT_TRUE(controller->addTF()->isEnabled());
    EXPECT_THAT(textsOf(note->note_id), UnorderedElementsAre("while", "after"));
    // The next push creates the note, with its items.
    server->clearFault(kNotePath);
    const std::string serverId = push(note->note_id);
    ASSERT_TRUE(pushItems());
    ASSERT_TRUE(settled());
    EXPECT_THAT(serverTextsOf(serverId), UnorderedElementsAre("while", "after"));
}

TEST_F(TodoNoteRekeyTest, AnItemEditedAcrossTheReKeyIsSavedIntoTheNote) {
    const NotePtr note = makeOfflineNote("离线");
    host();
    ASSERT_TRUE(open(note->note_id));
    addLine(QStringLiteral("甲"));
    ASSERT_TRUE(settled());
    ASSERT_EQ(rowTexts(), std::vector<std::string>{"甲"});
    clickRow(0);
    type(QStringLiteral("乙"));
    ASSERT_GT(controller->lastTextChangeTime(), 0) << "pending";
    QGuiApplication::clipboard()->clear();

    const std::string serverId = push(note->note_id);
    // Saved after the re-key (the editor loses the keyboard, or the autosave comes).
    controller->textViewEditingDidComplete();
    ASSERT_TRUE(settled());

    EXPECT_EQ(alertText(), QString()) << "no false \"note gone\"";
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
    EXPECT_EQ(textsOf(serverId), std::vector<std::string>{"甲乙"});
    EXPECT_EQ(controller->textView()->text(), QStringLiteral("甲乙")) << "the editor keeps it";
    EXPECT_EQ(rowTexts(), std::vector<std::string>{"甲乙"});
    // Typing on after the save goes into the same item.
    type(QStringLiteral("丙"));
    controller->textViewEditingDidComplete();
    ASSERT_TRUE(settled());
    EXPECT_EQ(textsOf(serverId), std::vector<std::string>{"甲乙丙"});

    ASSERT_TRUE(pushItems());
    ASSERT_TRUE(settled());
    EXPECT_EQ(serverTextsOf(serverId), std::vector<std::string>{"甲乙丙"});
}

TEST_F(TodoNoteRekeyTest, ANoteReKeyedWhileOpenStaysOpenAndItsAddFieldKeepsItsText) {
    // Pinned, so a list read again starts with it.
    const NotePtr first = makeTodoNote("置顶");
    first->top = "on";
    first->top_at = 5;
    ASSERT_TRUE(first->updateToDB());
    const NotePtr note = makeOfflineNote("离线");
    host();
    ASSERT_TRUE(open(note->note_id));
    controller->addTF()->setFocus();
    typeInto(controller->addTF(), QStringLiteral("半句"));

    const std::string serverId = push(note->note_id);
    // A refresh reads the list again, as a sync's end does.
    controller->searchTodoData();
    ASSERT_TRUE(settled());

    ASSERT_TRUE(controller->todoModel());
    EXPECT_EQ(controller->todoModel()->note_id, serverId);
    QXNoteListColumn* column = controller->menubarView()->column();
    EXPECT_EQ(column->model()->openedId(), serverId);
    EXPECT_EQ(column->tableView()->currentIndex().row(), *column->model()->rowOfId(serverId));
    EXPECT_EQ(controller->addTF()->text(), QStringLiteral("半句"));
    EXPECT_TRUE(controller->addTF()->isEnabled());
    QTest::keyClick(controller->addTF(), Qt::Key_Return);
    ASSERT_TRUE(settled());
    EXPECT_EQ(textsOf(serverId), std::vector<std::string>{"半句"});
    EXPECT_EQ(serverTextsOf(serverId), std::vector<std::string>{"半句"}) << "sent at once";
}

TEST_F(TodoNoteRekeyTest, TheNotesRowClickedAfterTheReKeyOpensItWithItsItems) {
    const NotePtr note = makeOfflineNote("离线");
    const NotePtr other = makeTodoNote("别的");
    host();
    ASSERT_TRUE(open(note->note_id));
    addLine(QStringLiteral("离线的事"));
    ASSERT_TRUE(settled());
    ASSERT_TRUE(open(other->note_id));

    const std::string serverId = push(note->note_id);
    QXNoteListColumn* column = controller->menubarView()->column();
    const auto row = column->model()->rowOfId(note->note_id);
    ASSERT_TRUE(row.has_value()) << "listed before the answer";
    QTableView* table = column->tableView();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualRect(column->model()->index(*row, 0)).center());
    ASSERT_TRUE(settled());

    ASSERT_TRUE(controller->todoModel());
    EXPECT_EQ(controller->todoModel()->note_id, serverId);
    EXPECT_EQ(rowTexts(), std::vector<std::string>{"离线的事"}) << "not a blank pane";
    EXPECT_EQ(column->model()->openedId(), serverId);
    for (const QXNoteListRow& listed : column->model()->rows())
        EXPECT_NE(listed.note_id, note->note_id) << "no row under the temporary id";
}

} // namespace
