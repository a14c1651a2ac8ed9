// What the journal does at the next start when its note moved on in the meantime: created on
// the server (its temporary id replaced), deleted on another device, stored in another client's
// byte layout; and journal files that cannot be one. And typing into a note that another device
// deleted, without a kill; of a private note, with and without a kill.
#include "CommonJournalFixture.h"

#include "model/QXRecycleModel.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Alert.h"
#include "platform/ui/PendingEdits.h"
#include "screens/notes/QXGoneNoteKeeper.h"
#include "screens/notes/QXNoteListModel.h"
#include "sync/QXReplacedNoteIds.h"
#include "sync/QXRequestModel.h"

#include "support/SilentFifo.h"

#include <QMessageBox>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace qx::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST_F(CommonJournalRecoveryTest, TypingOfANoteMadeOfflineIsAppliedAfterThePushGaveItsServerId) {
    server::PathFault down;
    down.httpStatus = 503;
    server->setFault("/common_note", down);
    const std::string local = createNote("离线", body("开头"));
    ASSERT_TRUE(storedCommon(local) && storedCommon(local)->isLocal);

    const std::string sentence = "离线时写下的话";
    typeInAChildAndKillIt(sentence, {{kJournalNoteVariable, local}});
    // The push gives the note its server id (the killed run could have done it just as well:
    // the journal still names the temporary id).
    server->clearFaults();
    push();
    ASSERT_EQ(storedCommon(local), nullptr);
    const auto notes = liveNotes();
    ASSERT_EQ(notes.size(), 1u);
    const std::string id = notes.front()->note_id;
    ASSERT_NE(id, local);
    ASSERT_EQ(readJournal()->note_id, local);

    openScreen();
    ASSERT_TRUE(idle());
    EXPECT_EQ(storedText(id), "开头" + sentence);
    EXPECT_EQ(serverText(id), "开头" + sentence);
    EXPECT_EQ(serverNotes(), 1);
    EXPECT_EQ(editorText(), QString::fromStdString("开头" + sentence));
    EXPECT_FALSE(journalExists());
    EXPECT_FALSE(std::filesystem::exists(QXReplacedNoteIds::path()))
        << "the mapping outlived the journal that needed it";
}

// A new note whose create reached the server but whose answer did not (the program quit or was
// killed while it was out: the server made the note, nobody took the answer in), typed into and
// killed: the words reach the server under the note's one server id at the next start, though
// the server answers the create sent again with the note it made first.
TEST_F(CommonJournalRecoveryTest, TypingOfANewNoteWhoseCreateAnswerWasLostReachesTheServer) {
    server::PathFault lost;
    lost.dropReplyAfterCommit = true;
    lost.times = 1;
    server->setFault("/common_note", lost);
    const std::string local = createNote("新", body(""));
    ASSERT_TRUE(storedCommon(local) && storedCommon(local)->isLocal);
    ASSERT_EQ(serverNotes(), 1) << "made on the server";

    const std::string sentence = "新便签的字";
    typeInAChildAndKillIt(sentence, {{kJournalNoteVariable, local}});
    server->clearFaults();
    openScreen();
    ASSERT_TRUE(idle());
    push();
    ASSERT_TRUE(idle());
    const auto notes = liveNotes();
    ASSERT_EQ(notes.size(), 1u);
    const std::string id = notes.front()->note_id;
    EXPECT_NE(id, local);
    EXPECT_EQ(storedText(id), sentence);
    EXPECT_EQ(serverText(id), sentence);
    EXPECT_EQ(serverNotes(), 1);
}

TEST_F(CommonJournalRecoveryTest, TypingOfANoteDeletedElsewhereBecomesANewNoteAfterAKill) {
    const auto note = makeCommonNote("甲", body("开头"));
    const std::string sentence = "删除前写下的话";
    typeInAChildAndKillIt(sentence);
    deleteElsewhere(note->note_id);

    openScreen();
    EXPECT_EQ(alertText(), QString::fromUtf8(QXGoneNoteKeeper::kKeptMessage));
    closeAlert();
    ASSERT_TRUE(idle());
    const auto notes = liveNotes();
    ASSERT_EQ(notes.size(), 1u);
    const std::string id = notes.front()->note_id;
    EXPECT_NE(id, note->note_id);
    EXPECT_EQ(storedText(id), "开头" + sentence);
    EXPECT_EQ(serverText(id), "开头" + sentence) << "the new note was not sent";
    // The screen takes the server id when it next lists the notes, a turn after the push.
    EXPECT_TRUE(pumpUntil([&] { return screen->openNoteId() == id; }))
        << "the open note is " << screen->openNoteId();
    EXPECT_EQ(editorText(), QString::fromStdString("开头" + sentence));
    EXPECT_FALSE(journalExists());
}

TEST_F(CommonJournalRecoveryTest, TypingIntoANoteDeletedElsewhereIsKeptAsANewNoteWithAMessage) {
    // The typing meets the gone note at the 20-second save, or at the refresh's first step
    // (stored locally, without a request).
    const struct {
        const char* name;
        bool refresh;
    } cases[] = {{"the 20-second save", false}, {"the refresh's local store", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto note = makeCommonNote("乙", body("原文"));
        openScreen();
        screen->setupCommonTextViewDataCommonModel(note->note_id);
        editor()->setSelectedRange({editor()->textLength(), 0});
        type(QStringLiteral("补"));
        advance(milliseconds(500));
        ASSERT_TRUE(journalExists());
        deleteElsewhere(note->note_id);
        if (c.refresh) {
            ui::PendingEdits::storeAll();
            push();
        } else {
            advance(seconds(20));
        }
        EXPECT_EQ(alertText(), QString::fromUtf8(QXGoneNoteKeeper::kKeptMessage));
        closeAlert();
        ASSERT_TRUE(idle());
        screen->searchCommonData();
        const auto notes = liveNotes();
        ASSERT_EQ(notes.size(), 1u);
        const std::string id = notes.front()->note_id;
        EXPECT_EQ(storedText(id), "原文补");
        EXPECT_EQ(notes.front()->title, "乙");
        EXPECT_EQ(screen->openNoteId(), id);
        EXPECT_EQ(editorText(), QStringLiteral("原文补")) << "the editor was reloaded";
        // Typing goes on into the new note.
        type(QStringLiteral("完"));
        screen->textViewEditingDidComplete();
        ASSERT_TRUE(idle());
        EXPECT_EQ(storedText(id), "原文补完");
        EXPECT_EQ(serverText(id), "原文补完");
        EXPECT_FALSE(journalExists());
        closeScreen();
        bool removed = false;
        QXCommonRequestModel::loadDeleteCommon(storedCommon(id),
                                               [&](bool, const Value&) { removed = true; });
        ASSERT_TRUE(pumpUntil([&] { return removed; }));
        ASSERT_TRUE(liveNotes().empty());
    }
}

// The note that keeps the typing of a private note is private: so stored and sent, listed with
// the lock and shown covered (no password was given for it), its text nowhere on the screen.
// With the password its text shows, whole.
class PrivateNoteGoneTest : public CommonJournalRecoveryTest {
protected:
    void expectKeptLocked(const std::string& id, const std::string& text) {
        const auto kept = storedCommon(id);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->privacy, "on");
        EXPECT_EQ(kept->content_text, text);
        EXPECT_EQ(server->record("common_note", userId(), id).value("privacy", ""), "on")
            << "sent without the lock";
        EXPECT_EQ(serverText(id), text);
        ASSERT_TRUE(pumpUntil([&] { return screen->openNoteId() == id; }))
            << "the open note is " << screen->openNoteId();
        screen->searchCommonData();
        const QXNoteListRow* row = screen->menubarView()->model()->rowWithId(id);
        ASSERT_TRUE(row) << "not listed";
        EXPECT_TRUE(row->isPrivate());
        EXPECT_TRUE(row->isLocked());
        EXPECT_EQ(row->rowName(QXNoteKind::Common), "未命名");
        EXPECT_EQ(screen->titleLab()->text(), QStringLiteral("未命名"));
        EXPECT_TRUE(screen->privacyView()->isVisible()) << "no cover";
        EXPECT_EQ(editorText(), QString()) << "the text shows unlocked";
        EXPECT_TRUE(editor()->isReadOnly());
        // The password opens it (as the cover does): nothing of the typing is lost.
        QXProjectConfigTools::configTools()->unlockArray.push_back(id);
        screen->setupCommonTextViewDataCommonModel(id);
        EXPECT_EQ(editorText(), QString::fromStdString(text));
    }
    // The one live note is the kept one, locked, holding `text`; the journal is gone. Then the
    // kept note is removed, for the next case.
    void expectOnlyNoteKeptLocked(const std::string& text, const std::string& goneId) {
        const auto notes = liveNotes();
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes.front()->note_id, goneId);
        expectKeptLocked(notes.front()->note_id, text);
        EXPECT_FALSE(journalExists());
        closeScreen();
        QXProjectConfigTools::configTools()->unlockArray.clear();
        bool removed = false;
        QXCommonRequestModel::loadDeleteCommon(storedCommon(notes.front()->note_id),
                                               [&](bool, const Value&) { removed = true; });
        ASSERT_TRUE(pumpUntil([&] { return removed; }));
        ASSERT_TRUE(liveNotes().empty());
    }
};

TEST_F(PrivateNoteGoneTest, TypingIntoAPrivateNoteDeletedElsewhereIsKeptAsAPrivateNote) {
    const struct {
        const char* name;
        bool refresh;
    } cases[] = {{"the 20-second save", false}, {"the refresh's local store", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto note = makePrivateNote("", body("原文"));
        // The password was given for it in this run.
        QXProjectConfigTools::configTools()->unlockArray.push_back(note->note_id);
        openScreen();
        screen->setupCommonTextViewDataCommonModel(note->note_id);
        ASSERT_FALSE(editor()->isReadOnly());
        editor()->setSelectedRange({editor()->textLength(), 0});
        type(QStringLiteral("补"));
        advance(milliseconds(500));
        ASSERT_EQ(readJournal()->privacy, "on");
        deleteElsewhere(note->note_id);
        if (c.refresh) {
            ui::PendingEdits::storeAll();
            push();
        } else {
            advance(seconds(20));
        }
        EXPECT_EQ(alertText(), QString::fromUtf8(QXGoneNoteKeeper::kKeptMessage));
        closeAlert();
        // The new note's create is answered (it has its server id).
        ASSERT_TRUE(idle());
        expectOnlyNoteKeptLocked("原文补", note->note_id);
    }
}

TEST_F(PrivateNoteGoneTest, TypingOfAPrivateNoteDeletedElsewhereStaysPrivateAfterAKill) {
    // The start's recovery keeps the typing: journaled by a run that was killed, or by an
    // earlier build whose journal does not say whether the note was private (no row of the
    // note is left to tell).
    const struct {
        const char* name;
        bool kill;
    } cases[] = {{"a killed run", true}, {"a journal that does not say", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto note = makePrivateNote("", body("原文"));
        const std::string sentence = "锁着写下的话";
        if (c.kill)
            typeInAChildAndKillIt(
                sentence, {{kJournalNoteVariable, note->note_id}, {kJournalUnlockedVariable, "1"}});
        else
            leaveJournal(note->note_id, body("原文" + sentence), body("原文"));
        deleteElsewhere(note->note_id);

        openScreen();
        EXPECT_EQ(alertText(), QString::fromUtf8(QXGoneNoteKeeper::kKeptMessage));
        closeAlert();
        ASSERT_TRUE(idle());
        expectOnlyNoteKeptLocked("原文" + sentence, note->note_id);
    }
}

TEST_F(CommonJournalRecoveryTest, TypingAfterAnUnchangedSaveOfAnotherClientsLayoutIsApplied) {
    const auto note = makeCommonNote("甲", body("开头"));
    // The body in the structure this editor writes, in another client's bytes (keys in
    // another order, indented), as a pull would store it.
    openScreen();
    const std::string written = RTENoteBody::write(*editor()->document(), RTEBodyFlavour::Styled);
    closeScreen();
    const std::string foreign = nlohmann::json::parse(written).dump(2);
    ASSERT_NE(foreign, written);
    auto stored = storedCommon(note->note_id);
    stored->setContent(foreign);
    ASSERT_TRUE(stored->updateToDB());
    const std::string sentence = "保存后写下的话";
    typeInAChildAndKillIt(sentence, {{kJournalUnchangedSaveVariable, "1"}});
    ASSERT_EQ(storedCommon(note->note_id)->content(), foreign) << "the unchanged save wrote";

    openScreen();
    ASSERT_TRUE(idle());
    EXPECT_EQ(storedText(note->note_id), "开头" + sentence) << "kept as a backup only";
    EXPECT_EQ(serverText(note->note_id), "开头" + sentence);
    EXPECT_EQ(editorText(), QString::fromStdString("开头" + sentence));
    EXPECT_FALSE(journalExists());
}

TEST_F(CommonJournalRecoveryTest, AFileThatCannotBeAJournalIsSetAsideAndTheScreenOpens) {
    std::vector<std::string> logged;
    std::mutex loggedMutex;
    const auto previous = qx::Log::setSink([&](const std::string& line) {
        std::lock_guard lock(loggedMutex);
        logged.push_back(line);
    });
    const auto note = makeCommonNote("甲", body("开头"));
    // Nothing is ever written to these: a start that waited for it would hang.
    std::optional<SilentFifo> unopened, silent;
    const struct {
        const char* name;
        std::function<void(const std::string& path)> make;
    } cases[] = {
        {"a FIFO nobody opened",
         [&](const std::string& path) {
             unopened.emplace(path, SilentFifo::Writer::None);
             ASSERT_TRUE(unopened->made());
         }},
        {"a FIFO whose writer sends nothing",
         [&](const std::string& path) {
             silent.emplace(path);
             ASSERT_TRUE(silent->made());
         }},
        {"a sparse file of 1 TiB",
         [](const std::string& path) {
             std::ofstream(path).put('{');
             ASSERT_EQ(::truncate(path.c_str(), off_t(1) << 40), 0);
         }},
        {"a journal whose body is past the body limit",
         [&](const std::string&) {
             leaveJournal(note->note_id, body(std::string(RTENoteBody::kMaxBodyBytes, 'a')),
                          body("开头"));
         }},
        {"no journal", [](const std::string& path) { std::ofstream(path) << "not json"; }},
        {"unreadable (a folder)",
         [](const std::string& path) { ASSERT_TRUE(std::filesystem::create_directory(path)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(QXTypingJournal::path());
        {
            std::lock_guard lock(loggedMutex);
            logged.clear();
        }
        openScreen();
        EXPECT_EQ(screen->openNoteId(), note->note_id);
        EXPECT_EQ(editorText(), QStringLiteral("开头"));
        EXPECT_FALSE(std::filesystem::exists(QXTypingJournal::path()));
        const auto aside = setAsideFiles();
        EXPECT_EQ(aside.size(), 1u) << "the file was not kept";
        {
            std::lock_guard lock(loggedMutex);
            EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
                return line.find("set aside") != std::string::npos;
            })) << "no log line";
        }
        EXPECT_EQ(storedText(note->note_id), "开头");
        closeScreen();
        for (const auto& file : aside)
            std::filesystem::remove_all(file);
    }
    qx::Log::setSink(previous);
}

TEST_F(CommonJournalRecoveryTest, AReplacedIdsFileThatIsAFifoIsSetAsideAndTheScreenOpens) {
    std::vector<std::string> logged;
    std::mutex loggedMutex;
    const auto previous = qx::Log::setSink([&](const std::string& line) {
        std::lock_guard lock(loggedMutex);
        logged.push_back(line);
    });
    // Typing journaled under a temporary id no note holds any more: the start looks the id up
    // in the file of replaced ids, which is a FIFO nobody writes to.
    leaveJournal("temporary-id", body("开头补"), body("开头"));
    SilentFifo fifo(QXReplacedNoteIds::path());
    ASSERT_TRUE(fifo.made());

    openScreen();
    EXPECT_EQ(alertText(), QString::fromUtf8(QXGoneNoteKeeper::kKeptMessage));
    closeAlert();
    ASSERT_TRUE(idle());
    const auto notes = liveNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(storedText(notes.front()->note_id), "开头补") << "the typing was not kept";
    EXPECT_FALSE(journalExists());
    // (The push of the new note may have written a new map since.)
    EXPECT_FALSE(std::filesystem::is_fifo(QXReplacedNoteIds::path()));
    const auto aside = setAsideFiles(QXReplacedNoteIds::path());
    ASSERT_EQ(aside.size(), 1u) << "the file was not kept";
    EXPECT_TRUE(std::filesystem::is_fifo(aside.front()));
    {
        std::lock_guard lock(loggedMutex);
        EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const std::string& line) {
            return line.find("the replaced note ids") != std::string::npos &&
                   line.find("set aside as " + aside.front()) != std::string::npos;
        })) << "no log line";
    }
    qx::Log::setSink(previous);
}

} // namespace
} // namespace qx::test
