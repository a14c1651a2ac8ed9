// A timeline note made offline and open in the screen while a push creates it on the server:
// the create's answer re-keys the stored note and its items under the screen. Lines added
// before, while and after the answer are the note's, here and on the server (no false "note
// gone"); an item's typing saved after it goes into the item; the note stays open with what its
// add field holds, and its row clicked after the answer opens it.
#include "TimelineScreenFixture.h"
#include "support/ReplacedNoteId.h"

#include "TypingJournalFiles.h"
#include "platform/ui/Alert.h"
#include "screens/notes/QXNoteListColumn.h"
#include "screens/notes/QXTimelineItemModel.h"
#include "screens/notes/QXTypingJournal.h"
#include "sync/QXRecordStore.h"
#include "widgets/QXTextField.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTableView>

#include <gmock/gmock.h>

using ::testing::UnorderedElementsAre;

namespace qx::test {
namespace {

constexpr const char* kNotePath = "/timeline_note";

class TimelineNoteRekeyTest : public TimelineScreenTest {
protected:
    // A note created while the server cannot be reached: stored pending, under a temporary id.
    std::string makeOfflineNote(const std::string& title) {
        server::PathFault down;
        down.httpStatus = 503;
        server->setFault(kNotePath, down);
        const std::string id = makeNote(title);
        server->clearFault(kNotePath);
        const auto stored =
            QXTimelineModel::searchSingleWithWhere(DBWhere("note_id = ?", {qx::Value(id)}));
        EXPECT_TRUE(stored && stored->isLocal);
        return id;
    }
    // The push of notes starts with the create's answer held at the server; true once held.
    bool pushHeld() {
        server::PathFault held;
        held.delay = std::chrono::minutes(2); // until released
        server->setFault(kNotePath, held);
        pushing = true;
        QXTimelineRequestModel::loadSncLocalDispatchTimelineCompleteBlock(
            [&](bool) { pushing = false; });
        return pumpUntil([&] { return server->heldReplies() > 0; });
    }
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
        QXTimelineRequestModel::loadSncLocalDispatchTimelineCompleteBlock(
            [&](bool) { pushing = false; });
        return pushed(localId);
    }
    bool pushItems() {
        bool done = false;
        QXTimelineRequestModel::loadSncLocalDispatchTimelineChunksCompleteBlock(
            [&](bool) { done = true; });
        return pumpUntil([&] { return done; }) && idle();
    }
    // A line put into the add field and Return; true once the add has been answered.
    bool addLine(const QString& text) {
        QXTextField* field = screen->addTF();
        field->insert(text);
        QTest::keyClick(field, Qt::Key_Return);
        return pumpUntil([&] { return !field->text().contains(text); });
    }
    static std::vector<std::string> textsOf(const std::string& noteId) {
        std::vector<std::string> texts;
        for (const auto& item : QXTimelineChunksModel::searchWithWhere(
                 DBWhere("note_id = ? and delete_at = 0", {qx::Value(noteId)})))
            texts.push_back(item->content_text);
        return texts;
    }
    // The server's copies of the note's items that hold what is stored here.
    std::vector<std::string> serverTextsOf(const std::string& noteId) const {
        std::vector<std::string> texts;
        for (const auto& item : QXTimelineChunksModel::searchWithWhere(
                 DBWhere("note_id = ? and delete_at = 0", {qx::Value(noteId)}))) {
            const auto record = server->record("timeline_chunk",
                                               server->userIdForUsername(username), item->chunk_id);
            if (item->isLocal || record.is_null() || record.value("note_id", "") != noteId)
                continue;
            QXTimelineChunksModel copy;
            copy.setContent(record.value("content", std::string()));
            texts.push_back(copy.content_text);
        }
        return texts;
    }
    QString alertText() const {
        return screen->alert() ? screen->alert()->messageText() : QString();
    }

    bool pushing = false;
};

TEST_F(TimelineNoteRekeyTest, LinesAddedBeforeWhileAtAndAfterTheCreateAnswerAllLandInTheNote) {
    makeNote("别的");
    const std::string note = makeOfflineNote("离线");
    open();
    screen->openNote(note);
    ASSERT_TRUE(addLine(QStringLiteral("before")));

    ASSERT_TRUE(pushHeld());
    ASSERT_TRUE(addLine(QStringLiteral("while")));
    // Given as the answer arrives, before it is taken in.
    releaseHeld();
    screen->addTF()->insert(QStringLiteral("at"));
    QTest::keyClick(screen->addTF(), Qt::Key_Return);
    const std::string serverId = pushed(note);
    ASSERT_TRUE(pumpUntil([&] { return screen->addTF()->text().isEmpty(); }));
    ASSERT_TRUE(addLine(QStringLiteral("after")));
    ASSERT_TRUE(idle());
    settle();

    EXPECT_EQ(alertText(), QString()) << "no false \"note gone\"";
    EXPECT_EQ(screen->openNoteId(), serverId) << "the note stays open";
    EXPECT_THAT(textsOf(serverId), UnorderedElementsAre("before", "while", "at", "after"));
    EXPECT_TRUE(textsOf(note).empty()) << "nothing left under the temporary id";
    EXPECT_EQ(screen->itemModel()->rowCount(), 4);

    ASSERT_TRUE(pushItems());
    EXPECT_THAT(serverTextsOf(serverId), UnorderedElementsAre("before", "while", "at", "after"));
    EXPECT_EQ(server->recordCount("timeline_chunk", server->userIdForUsername(username)), 4);
}

TEST_F(TimelineNoteRekeyTest, AnItemEditedAcrossTheReKeyIsSavedIntoItAndJournaledUnderTheNote) {
    const std::string note = makeOfflineNote("离线");
    open();
    screen->openNote(note);
    ASSERT_TRUE(addLine(QStringLiteral("甲")));
    settle();
    ASSERT_FALSE(screen->openItemId().empty());
    type(QStringLiteral("乙"));
    ASSERT_TRUE(screen->hasPendingEdit());
    QGuiApplication::clipboard()->clear();

    const std::string serverId = push(note);
    type(QStringLiteral("丙"));
    // The journal names the note as it is stored now.
    advance(std::chrono::milliseconds(500));
    const auto journal = QXTypingJournal::read(QXTypingJournal::Editor::Timeline);
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->note_id, serverId);
    EXPECT_NE(journal->body.find("甲乙丙"), std::string::npos);
    screen->textViewEditingDidComplete();
    ASSERT_TRUE(idle());
    settle();

    EXPECT_EQ(alertText(), QString());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
    EXPECT_EQ(textsOf(serverId), std::vector<std::string>{"甲乙丙"});
    EXPECT_EQ(editorText(), QStringLiteral("甲乙丙"));
    EXPECT_EQ(screen->openNoteId(), serverId);

    ASSERT_TRUE(pushItems());
    EXPECT_EQ(serverTextsOf(serverId), std::vector<std::string>{"甲乙丙"});
}

TEST_F(TimelineNoteRekeyTest, ANoteReKeyedWhileOpenStaysOpenAndItsAddFieldKeepsItsText) {
    const std::string first = makeNote("置顶");
    auto pinned = QXTimelineModel::searchSingleWithWhere(DBWhere("note_id = ?", {Value(first)}));
    pinned->top = "on";
    pinned->top_at = 5;
    ASSERT_TRUE(pinned->updateToDB());
    const std::string note = makeOfflineNote("离线");
    open();
    screen->openNote(note);
    screen->addTF()->insert(QStringLiteral("半句"));

    const std::string serverId = push(note);
    // A refresh reads the list again, as a sync's end does.
    screen->searchTimelineData();
    settle();

    EXPECT_EQ(screen->openNoteId(), serverId);
    QXNoteListColumn* column = screen->menubarView();
    EXPECT_EQ(column->model()->openedId(), serverId);
    EXPECT_EQ(column->tableView()->currentIndex().row(), *column->model()->rowOfId(serverId));
    EXPECT_EQ(screen->addTF()->text(), QStringLiteral("半句"));
    EXPECT_FALSE(screen->addTF()->isReadOnly());
    QTest::keyClick(screen->addTF(), Qt::Key_Return);
    ASSERT_TRUE(idle());
    settle();
    EXPECT_EQ(alertText(), QString());
    EXPECT_EQ(textsOf(serverId), std::vector<std::string>{"半句"});
    EXPECT_EQ(serverTextsOf(serverId), std::vector<std::string>{"半句"}) << "sent at once";
}

TEST_F(TimelineNoteRekeyTest, TheNotesRowClickedAfterTheReKeyOpensItWithItsItems) {
    const std::string note = makeOfflineNote("离线");
    const std::string other = makeNote("别的");
    open();
    screen->openNote(note);
    ASSERT_TRUE(addLine(QStringLiteral("离线的事")));
    screen->openNote(other);
    settle();

    const std::string serverId = push(note);
    QXNoteListColumn* column = screen->menubarView();
    const auto row = column->model()->rowOfId(note);
    ASSERT_TRUE(row.has_value()) << "listed before the answer";
    QTableView* table = column->tableView();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualRect(column->model()->index(*row, 0)).center());
    settle();

    EXPECT_EQ(screen->openNoteId(), serverId);
    EXPECT_EQ(screen->itemModel()->rowCount(), 1) << "not a blank pane";
    EXPECT_EQ(editorText(), QStringLiteral("离线的事"));
    EXPECT_EQ(column->model()->openedId(), serverId);
    for (const QXNoteListRow& listed : column->model()->rows())
        EXPECT_NE(listed.note_id, note) << "no row under the temporary id";
}

} // namespace
} // namespace qx::test
