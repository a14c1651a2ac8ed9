// The open common note's typing between two saves is journaled on disk within half a second,
// and the next start saves what a killed run journaled.
#include "CommonJournalFixture.h"

#include <QEventLoop>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace qx::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST_F(CommonJournalTest, TypingIsJournaledWithinHalfASecondWithoutARequestOrBackup) {
    const auto note = makeCommonNote("甲", body("开头"));
    openScreen();
    clearRequestLog();
    editor()->setSelectedRange({editor()->textLength(), 0});
    type(QStringLiteral("你"));
    advance(milliseconds(300));
    type(QStringLiteral("好"));
    EXPECT_FALSE(journalExists());
    advance(milliseconds(200)); // half a second after the first key of the burst
    ASSERT_TRUE(journalExists());
    auto journal = readJournal();
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->note_id, note->note_id);
    EXPECT_EQ(textOf(journal->body), "开头你好");
    EXPECT_EQ(requestLog().size(), 0u);
    EXPECT_EQ(backups(note->note_id), 0u);
    EXPECT_EQ(storedText(note->note_id), "开头");

    // Later keys are journaled again; the 20-second save removes the journal.
    type(QStringLiteral("！"));
    advance(milliseconds(500));
    journal = readJournal();
    ASSERT_TRUE(journal);
    EXPECT_EQ(textOf(journal->body), "开头你好！");
    advance(seconds(20));
    ASSERT_TRUE(idle());
    EXPECT_FALSE(journalExists());
    EXPECT_EQ(storedText(note->note_id), "开头你好！");
    EXPECT_EQ(backups(note->note_id), 1u);
}

TEST_F(CommonJournalTest, TheNextStartSavesAJournalOrKeepsItAsABackupWhenTheNoteMovedOn) {
    struct Case {
        const char* name;
        const char* base;    // the body the killed editor started from
        const char* journal; // what it had typed
        const char* stored;  // the note's text after the start
        std::size_t backups; // the note's backups after the start
        const char* backup;  // the newest backup's text
    };
    const Case cases[] = {
        {"saved since the start: applied as a save", "旧", "旧加新", "旧加新", 1, "旧加新"},
        {"changed after the journal: kept as a backup", "更旧", "更旧加新", "旧", 1, "更旧加新"},
        {"already saved: nothing to do", "旧", "旧", "旧", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto note = makeCommonNote("甲", body("旧"));
        leaveJournal(note->note_id, body(c.journal), body(c.base));
        clearRequestLog();
        openScreen();
        ASSERT_TRUE(idle());
        EXPECT_FALSE(journalExists());
        EXPECT_EQ(storedText(note->note_id), c.stored);
        EXPECT_EQ(serverText(note->note_id), c.stored);
        const auto kept = QXCommonRecordModel::backupsOfNote(note->note_id);
        ASSERT_EQ(kept.size(), c.backups);
        if (!kept.empty()) {
            EXPECT_EQ(textOf(kept.front()->content), c.backup);
        }
        closeScreen();
        auto gone = storedCommon(note->note_id);
        gone->delete_at = 1;
        ASSERT_TRUE(gone->updateToDB());
    }
    // A journal of a note this account does not hold, or one that is no journal, goes.
    leaveJournal("unknown", body("x"), body(""));
    openScreen();
    EXPECT_FALSE(journalExists());
    closeScreen();
    std::ofstream(QXTypingJournal::path()) << "not json";
    openScreen();
    EXPECT_FALSE(journalExists());
}

// The one-entry file of an earlier build (the common editor's own) is applied as the shared
// journal's entry is, and goes; an entry of another editor in the shared file stays.
TEST_F(CommonJournalTest, AJournalAnEarlierBuildLeftIsAppliedAtTheNextStart) {
    const auto note = makeCommonNote("甲", body("旧"));
    qx::Dictionary earlier;
    earlier.set("note_id", note->note_id);
    earlier.set("body", body("旧加新"));
    earlier.set("base_digest", QXTypingJournal::bodyDigest(note->content()));
    std::ofstream(QXTypingJournal::earlierPath(QXTypingJournal::Editor::Common))
        << *KVKeyValue::kv_JSONString(qx::Value(earlier));
    leaveJournalEntry(QXTypingJournal::Editor::Todo, {{"note_id", "t"}, {"chunk_id", "i"}});
    openScreen();
    ASSERT_TRUE(idle());
    EXPECT_EQ(storedText(note->note_id), "旧加新");
    EXPECT_EQ(serverText(note->note_id), "旧加新");
    EXPECT_FALSE(
        std::filesystem::exists(QXTypingJournal::earlierPath(QXTypingJournal::Editor::Common)));
    EXPECT_TRUE(journalHolds(QXTypingJournal::Editor::Todo));
}

TEST_F(CommonJournalTest, TypingSurvivesASigkillAndIsSavedAtTheNextStart) {
    const auto note = makeCommonNote("甲", body("开头"));
    const std::string sentence = "临走前写下的这句话";
    typeInAChildAndKillIt(sentence);
    // The killed run never saved: only its journal holds the sentence.
    EXPECT_EQ(storedText(note->note_id), "开头");
    clearRequestLog();
    openScreen();
    ASSERT_TRUE(idle());
    EXPECT_EQ(editorText(), QString::fromStdString("开头" + sentence));
    EXPECT_EQ(storedText(note->note_id), "开头" + sentence);
    EXPECT_EQ(serverText(note->note_id), "开头" + sentence);
    EXPECT_EQ(backups(note->note_id), 1u);
    EXPECT_FALSE(journalExists());
}

// The child of the kill tests (run only by them): opens the common screen over the stored
// account, types the sentence at the end of the open note and reports once the journal holds
// it, then waits to be killed. Real time passes here: the journal's half second on the real
// clock.
TEST(CommonJournalChild, DISABLED_TypesAndWaitsToBeKilled) {
    const char* sentence = std::getenv(kJournalSentenceVariable);
    ASSERT_NE(sentence, nullptr);
    const char* noteId = std::getenv(kJournalNoteVariable);
    // The password was given for the private note in this run.
    if (noteId && std::getenv(kJournalUnlockedVariable))
        QXProjectConfigTools::configTools()->unlockArray.push_back(noteId);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto screen = std::make_unique<QXCommonController>();
    layout->addWidget(screen->view());
    window.resize(1000, 680);
    window.show();
    QCoreApplication::processEvents();
    if (noteId) screen->setupCommonTextViewDataCommonModel(noteId);
    RichTextEditor* editor = screen->textView();
    editor->setFocus();
    editor->setSelectedRange({editor->textLength(), 0});
    if (std::getenv(kJournalUnchangedSaveVariable)) {
        // A key and its undoing: the save finds the note as stored.
        CommonScreenTest::typeKeys(editor, QStringLiteral("x"));
        QTest::keyClick(editor, Qt::Key_Backspace);
        screen->textViewEditingDidComplete();
        ASSERT_FALSE(screen->hasPendingChange());
    }
    CommonScreenTest::typeKeys(editor, QString::fromUtf8(sentence));
    QEventLoop loop;
    for (;;) {
        loop.processEvents(QEventLoop::WaitForMoreEvents, 50);
        const auto journal = readJournal();
        if (journal && textOf(journal->body).find(sentence) != std::string::npos) break;
    }
    if (std::getenv(kJournalPushVariable)) {
        // The push re-keys the notes made offline; the journal still names the old id.
        bool pushed = false;
        QXRequestModel::loadSncLocalDispatchAllNoteCompleteBlock([&](bool) { pushed = true; });
        while (!pushed)
            loop.processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    std::printf("journaled\n");
    std::fflush(stdout);
    for (;;)
        loop.processEvents(QEventLoop::WaitForMoreEvents, 1000);
}

} // namespace
} // namespace qx::test
