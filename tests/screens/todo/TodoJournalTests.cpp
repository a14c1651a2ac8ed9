// The to-do item editor's typing between two saves is journaled on disk within half a second,
// beside the other editors' entries, and the next start stores what a killed run journaled:
// onto the item, beside it when the item moved on, or into a new item or note when the item or
// its note is gone.
#include "TodoScreenFixture.h"

#include "../../sync/e2e/ChildProcess.h"
#include "../notes/TypingJournalFiles.h"

#include "model/QXCommonModel.h"
#include "platform/ui/Alert.h"
#include "screens/notes/QXGoneNoteKeeper.h"

#include <QEventLoop>

#include <gmock/gmock.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

using namespace qx::test;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Editor = QXTypingJournal::Editor;

namespace {

constexpr const char* kChildTest = "TodoJournalChild.DISABLED_TypesAndWaitsToBeKilled";
// The text typed at the end of the open item (required).
constexpr const char* kSentenceVariable = "QX_TODO_JOURNAL_CHILD_SENTENCE";

// Key presses carrying the characters (any script).
void typeKeys(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

std::string textOf(const std::string& body) {
    QXTodoChunksModel item;
    item.setContent(body);
    return item.content_text;
}

class TodoJournalTest : public TodoScreenTest {
protected:
    std::string storedText(const std::string& noteId, const std::string& chunkId) const {
        const auto row = stored(noteId, chunkId);
        return row ? row->content_text : std::string();
    }
    // The note's live item texts, in their order.
    static std::vector<std::string> liveTexts(const std::string& noteId) {
        std::vector<std::string> texts;
        for (const auto& item : itemsOf(noteId))
            if (item->delete_at == 0) texts.push_back(item->content_text);
        return texts;
    }
};

TEST_F(TodoJournalTest, TypingIsJournaledWithinHalfASecondBesideTheOtherEditorsEntries) {
    const auto note = makeTodoNote("工作");
    const auto item = makeItem(note, "开头");
    // The common editor's entry a killed run left stays for the common screen.
    leaveJournalEntry(Editor::Common, {{"note_id", "common-note"}, {"body", "{}"}});
    host();
    ASSERT_EQ(controller->chunkModel()->chunk_id, item->chunk_id);
    clearRequestLog();
    type(QStringLiteral("你"));
    advance(milliseconds(300));
    type(QStringLiteral("好"));
    EXPECT_FALSE(journalHolds(Editor::Todo));
    advance(milliseconds(200)); // half a second after the first key of the burst
    const auto journal = QXTypingJournal::read(Editor::Todo);
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->note_id, note->note_id);
    EXPECT_EQ(journal->chunk_id, item->chunk_id);
    EXPECT_EQ(journal->privacy, "off");
    EXPECT_EQ(journal->base_digest, QXTypingJournal::bodyDigest(item->content()));
    EXPECT_EQ(textOf(journal->body), "开头你好");
    EXPECT_EQ(itemUpdates(), 0);
    EXPECT_EQ(storedText(note->note_id, item->chunk_id), "开头");
    // The 5-second save stores the text and removes the to-do entry only.
    advance(seconds(5));
    ASSERT_TRUE(idle());
    EXPECT_FALSE(journalHolds(Editor::Todo));
    EXPECT_TRUE(journalHolds(Editor::Common));
    EXPECT_EQ(storedText(note->note_id, item->chunk_id), "开头你好");
}

// A killed run's entry at the next start, by what happened to its item meanwhile.
TEST_F(TodoJournalTest, TheNextStartKeepsTheTypingWhateverBecameOfTheItem) {
    struct Case {
        const char* name;
        const char* base;                    // the text the killed editor started from
        const char* gone;                    // "item", "note" or "" (nothing deleted)
        std::vector<std::string> itemsAfter; // the note's live item texts after the start
        bool inEditor;                       // the typing shows in the opened item
    };
    const Case cases[] = {
        {"saved since the start: applied as a save", "旧", "", {"旧加新"}, true},
        {"changed after the journal: a copy beside it", "更旧", "", {"旧", "更旧加新"}, false},
        {"the item deleted: a new item of the note", "旧", "item", {"旧加新"}, true},
        {"the note deleted: a new private common note", "旧", "note", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto note = makeTodoNote("甲", "on");
        QXProjectConfigTools::configTools()->unlockArray.push_back(note->note_id);
        // Another note listed first: the start opens the note that holds the typing.
        makeTodoNote("乙");
        const auto item = makeItem(note, "旧");
        const std::string typed = std::string(c.base) + "加新";
        leaveJournalEntry(Editor::Todo, {{"note_id", note->note_id},
                                         {"chunk_id", item->chunk_id},
                                         {"create_at", item->create_at},
                                         {"body", body(typed)},
                                         {"base_digest", QXTypingJournal::bodyDigest(body(c.base))},
                                         {"privacy", "on"}});
        if (std::string(c.gone) == "item") {
            auto row = stored(*item);
            row->delete_at = 1;
            ASSERT_TRUE(row->updateToDB());
        }
        if (std::string(c.gone) == "note") {
            auto row = QXTodoModel::searchSingleWithWhere(
                DBWhere("note_id = ?", {qx::Value(note->note_id)}));
            ASSERT_TRUE(row && row->deleteToDB());
        }
        const auto commonBefore = QXCommonModel::rowCountWithWhere("delete_at = 0");
        host();
        ASSERT_TRUE(idle());
        settle();
        EXPECT_FALSE(journalHolds(Editor::Todo));
        if (std::string(c.gone) != "note") {
            EXPECT_EQ(liveTexts(note->note_id), c.itemsAfter);
            ASSERT_TRUE(controller->todoModel());
            EXPECT_EQ(controller->todoModel()->note_id, note->note_id);
        } else {
            // Kept as a private common note, and the user told.
            const auto kept = QXCommonModel::searchWithWhere(DBWhere("delete_at = 0"));
            ASSERT_EQ(kept.size(), std::size_t(commonBefore + 1));
            EXPECT_EQ(kept.back()->content_text, typed);
            EXPECT_EQ(kept.back()->privacy, "on");
            ASSERT_TRUE(pumpUntil([&] { return controller->alert() != nullptr; }));
            EXPECT_EQ(controller->alert()->messageText(),
                      QString::fromUtf8(QXGoneNoteKeeper::kKeptMessage));
        }
        if (c.inEditor) {
            EXPECT_EQ(controller->textView()->text().toStdString(), c.itemsAfter.back());
        }
        controller.reset();
        settle();
    }
}

TEST_F(TodoJournalTest, TypingSurvivesASigkillRightAfterTheLastKey) {
    const auto note = makeTodoNote("工作");
    const auto item = makeItem(note, "开头");
    const std::string sentence = " body临走前写下的";
    {
        ChildProcess child(
            "/proc/self/exe",
            {std::string("--gtest_filter=") + kChildTest, "--gtest_also_run_disabled_tests"},
            {{kSentenceVariable, sentence}, {"QT_QPA_PLATFORM", "offscreen"}});
        ASSERT_TRUE(child.running());
        ASSERT_TRUE(child.waitForLine("typed", seconds(120))) << "the child never typed";
        EXPECT_EQ(child.stop(SIGKILL), 128 + SIGKILL);
    }
    // The killed run never saved.
    EXPECT_EQ(storedText(note->note_id, item->chunk_id), "开头");
    clearRequestLog();
    host();
    ASSERT_TRUE(idle());
    settle();
    ASSERT_TRUE(controller->chunkModel());
    EXPECT_EQ(controller->chunkModel()->chunk_id, item->chunk_id);
    EXPECT_EQ(controller->textView()->text().toStdString(), "开头" + sentence);
    EXPECT_EQ(storedText(note->note_id, item->chunk_id), "开头" + sentence);
    EXPECT_THAT(serverText(item->chunk_id), ::testing::HasSubstr(sentence));
    EXPECT_EQ(itemUpdates(), 1) << "the recovered text is sent";
    EXPECT_FALSE(journalHolds(Editor::Todo));
}

// The child of the kill test (run only by it): opens the to-do screen over the stored account,
// types the sentence at the end of the open item and reports as soon as the journal holds it
// (well before the 5-second save), then waits to be killed. Real time passes here.
TEST(TodoJournalChild, DISABLED_TypesAndWaitsToBeKilled) {
    const char* sentence = std::getenv(kSentenceVariable);
    ASSERT_NE(sentence, nullptr);
    auto controller = std::make_unique<QXTodoController>();
    controller->view()->resize(1100, 700);
    controller->view()->show();
    QEventLoop loop;
    while (!controller->chunkModel() || controller->isLoading())
        loop.processEvents(QEventLoop::WaitForMoreEvents, 50);
    RichTextEditor* editor = controller->textView();
    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
    typeKeys(editor, QString::fromUtf8(sentence));
    for (;;) {
        loop.processEvents(QEventLoop::WaitForMoreEvents, 50);
        const auto journal = QXTypingJournal::read(Editor::Todo);
        if (journal && textOf(journal->body).find(sentence) != std::string::npos) break;
    }
    std::printf("typed\n");
    std::fflush(stdout);
    for (;;)
        loop.processEvents(QEventLoop::WaitForMoreEvents, 1000);
}

} // namespace
