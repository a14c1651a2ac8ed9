// The open timeline item's typing between two saves is journaled on disk within half a second,
// and the next start stores what a killed run journaled: onto the item, beside it when the item
// moved on, or into a new item or note when the item or its note is gone.
#include "TimelineScreenFixture.h"

#include "CommonScreenFixture.h"
#include "TypingJournalFiles.h"
#include "model/QXProjectConfigTools.h"
#include "platform/ui/Alert.h"
#include "screens/notes/QXGoneNoteKeeper.h"
#include "screens/notes/QXTypingJournal.h"
#include "storage/kv/KVKeyValue.h"

#include "../../sync/e2e/ChildProcess.h"

#include <QElapsedTimer>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qx::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kChildTest = "TimelineJournalChild.DISABLED_TypesAndWaitsToBeKilled";
// The text typed at the end of the open item (required).
constexpr const char* kSentenceVariable = "QX_TIMELINE_JOURNAL_CHILD_SENTENCE";

std::string textOf(const std::string& body) {
    QXTimelineChunksModel item;
    item.setContent(body);
    return item.content_text;
}

bool journalExists() {
    return journalHolds(QXTypingJournal::Editor::Timeline);
}

class TimelineJournalTest : public TimelineScreenTest {
protected:
    void TearDown() override {
        QXProjectConfigTools::configTools()->unlockArray.clear();
        TimelineScreenTest::TearDown();
    }
    // A journal as a killed run leaves it: the editor started from `base`.
    static void leaveJournal(const std::string& noteId, const std::string& chunkId,
                             const std::string& typed, const std::string& base,
                             const std::string& privacy = "off") {
        qx::Dictionary entry;
        entry.set("note_id", noteId);
        entry.set("chunk_id", chunkId);
        entry.set("create_at", std::int64_t(0));
        entry.set("body", QXTimelineItemAdder::body(typed));
        entry.set("base_digest", QXTypingJournal::bodyDigest(QXTimelineItemAdder::body(base)));
        entry.set("privacy", privacy);
        leaveJournalEntry(QXTypingJournal::Editor::Timeline, entry);
    }
    // The note's live item texts in the order the screen lists them.
    static std::vector<std::string> liveTexts(const std::string& noteId) {
        std::vector<std::string> texts;
        for (const auto& item : QXTimelineChunksModel::searchWithWhere(
                 DBWhere("note_id = ? and delete_at = 0", {Value(noteId)}),
                 QXTimelineChunksModel::kListOrder))
            texts.push_back(item->content_text);
        return texts;
    }
    // Another device deletes the item (or its note) and this one learns it.
    static void goneHere(const std::string& table, const std::string& column,
                         const std::string& id) {
        if (table == "item") {
            auto item =
                QXTimelineChunksModel::searchSingleWithWhere(DBWhere(column + " = ?", {Value(id)}));
            ASSERT_TRUE(item);
            item->delete_at = 1;
            ASSERT_TRUE(item->updateToDB());
        } else {
            auto note =
                QXTimelineModel::searchSingleWithWhere(DBWhere(column + " = ?", {Value(id)}));
            ASSERT_TRUE(note);
            ASSERT_TRUE(note->deleteToDB());
        }
    }
};

TEST_F(TimelineJournalTest, TypingIsJournaledWithinHalfASecondAndTheSaveRemovesIt) {
    const std::string note = makeNote("行程");
    const std::string item = makeItem(note, "开头");
    open();
    clearRequestLog();
    type(QStringLiteral("你"));
    advance(milliseconds(300));
    type(QStringLiteral("好"));
    EXPECT_FALSE(journalExists());
    advance(milliseconds(200)); // half a second after the first key of the burst
    const auto journal = QXTypingJournal::read(QXTypingJournal::Editor::Timeline);
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->note_id, note);
    EXPECT_EQ(journal->chunk_id, item);
    EXPECT_EQ(journal->privacy, "off");
    EXPECT_EQ(textOf(journal->body), "开头你好");
    EXPECT_EQ(itemRequests(), 0);
    EXPECT_EQ(storedItem(item)->content_text, "开头");
    // The 5-second save stores the text and removes the journal.
    advance(seconds(5));
    ASSERT_TRUE(idle());
    EXPECT_FALSE(journalExists());
    EXPECT_EQ(storedItem(item)->content_text, "开头你好");
}

// A killed run's journal at the next start, by what happened to its item meanwhile.
TEST_F(TimelineJournalTest, TheNextStartKeepsTheTypingWhateverBecameOfTheItem) {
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
        const std::string note = makeNote("甲", "on");
        QXProjectConfigTools::configTools()->unlockArray.push_back(note);
        const std::string item = makeItem(note, "旧");
        const std::string typed = std::string(c.base) + "加新";
        leaveJournal(note, item, typed, c.base, "on");
        if (std::string(c.gone) == "item") goneHere("item", "chunk_id", item);
        if (std::string(c.gone) == "note") goneHere("note", "note_id", note);
        const auto commonBefore = QXCommonModel::rowCountWithWhere("delete_at = 0");
        open();
        ASSERT_TRUE(idle());
        settle();
        EXPECT_FALSE(journalExists());
        if (std::string(c.gone) != "note") {
            EXPECT_EQ(liveTexts(note), c.itemsAfter);
            EXPECT_EQ(screen->openNoteId(), note);
        } else {
            // Kept as a private common note, and the user told.
            const auto kept = QXCommonModel::searchWithWhere(DBWhere("delete_at = 0"));
            ASSERT_EQ(kept.size(), std::size_t(commonBefore + 1));
            EXPECT_EQ(kept.back()->content_text, typed);
            EXPECT_EQ(kept.back()->privacy, "on");
            ASSERT_TRUE(pumpUntil([&] { return screen->alert() != nullptr; }));
            EXPECT_EQ(screen->alert()->messageText(),
                      QString::fromUtf8(QXGoneNoteKeeper::kKeptMessage));
        }
        if (c.inEditor) {
            EXPECT_EQ(editorText(), QString::fromStdString(c.itemsAfter.back()));
        }
        screen.reset();
        settle();
    }
    // An entry that names no item, or a file that is no journal, is set aside and the screen
    // opens.
    leaveJournalEntry(QXTypingJournal::Editor::Timeline, {{"note_id", "n"}, {"body", "{}"}});
    open();
    EXPECT_FALSE(journalExists());
    screen.reset();
    std::ofstream(QXTypingJournal::path()) << "not json";
    open();
    EXPECT_FALSE(journalExists());
    screen.reset();
}

TEST_F(TimelineJournalTest, TypingSurvivesASigkillOneSecondAfterTheLastKey) {
    const std::string note = makeNote("行程");
    const std::string item = makeItem(note, "开头");
    const std::string sentence = "临走前写下的这句话";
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
    EXPECT_EQ(storedItem(item)->content_text, "开头");
    clearRequestLog();
    open();
    ASSERT_TRUE(idle());
    settle();
    EXPECT_EQ(screen->openItemId(), item);
    EXPECT_EQ(editorText(), QString::fromStdString("开头" + sentence));
    EXPECT_EQ(storedItem(item)->content_text, "开头" + sentence);
    EXPECT_EQ(itemRequests(), 1) << "the recovered text is sent";
    EXPECT_FALSE(journalExists());
}

// The child of the kill test (run only by it): opens the timeline screen over the stored
// account, types the sentence at the end of the open item, and reports a second after the last
// key once the journal holds it (at most a generous minute later), then waits to be killed.
// Real time passes here; the 5-second save does not come before the kill.
TEST(TimelineJournalChild, DISABLED_TypesAndWaitsToBeKilled) {
    const char* sentence = std::getenv(kSentenceVariable);
    ASSERT_NE(sentence, nullptr);
    auto screen = std::make_unique<QXTimelineController>();
    screen->view()->resize(1000, 640);
    screen->view()->show();
    QCoreApplication::processEvents();
    RichTextEditor* editor = screen->textView();
    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
    CommonScreenTest::typeKeys(editor, QString::fromUtf8(sentence));
    QElapsedTimer sinceLastKey;
    sinceLastKey.start();
    QEventLoop loop;
    auto journaled = [&] {
        const auto journal = QXTypingJournal::read(QXTypingJournal::Editor::Timeline);
        return journal && textOf(journal->body).find(sentence) != std::string::npos;
    };
    while (sinceLastKey.elapsed() < 1000 || (!journaled() && sinceLastKey.elapsed() < 60'000))
        loop.processEvents(QEventLoop::WaitForMoreEvents, 50);
    std::printf("typed\n");
    std::fflush(stdout);
    for (;;)
        loop.processEvents(QEventLoop::WaitForMoreEvents, 1000);
}

} // namespace
} // namespace qx::test
