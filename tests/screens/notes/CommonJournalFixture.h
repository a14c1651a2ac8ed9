#pragma once
#include "CommonScreenFixture.h"

#include "TypingJournalFiles.h"
#include "screens/notes/QXCommonTypingRecovery.h"
#include "storage/kv/KVKeyValue.h"

#include "model/QXCommonModel.h"
#include "platform/ui/Alert.h"
#include "sync/QXRequestModel.h"

#include "../../server/notes/NotesTestClient.h"
#include "../../sync/e2e/ChildProcess.h"

#include <QMessageBox>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace qx::test {

// The child run of the journal's kill tests, and what it reads from its environment.
inline constexpr const char* kJournalChildTest =
    "CommonJournalChild.DISABLED_TypesAndWaitsToBeKilled";
// The text typed at the end of the open note (required).
inline constexpr const char* kJournalSentenceVariable = "QX_JOURNAL_CHILD_SENTENCE";
// The note opened (else the one the screen opens first).
inline constexpr const char* kJournalNoteVariable = "QX_JOURNAL_CHILD_NOTE";
// When set, a key and its undoing are saved first (the save finds nothing changed).
inline constexpr const char* kJournalUnchangedSaveVariable = "QX_JOURNAL_CHILD_UNCHANGED_SAVE";
// When set, the note opened was unlocked with the password first (a private note).
inline constexpr const char* kJournalUnlockedVariable = "QX_JOURNAL_CHILD_UNLOCKED";
// When set, the child pushes once its journal holds the sentence, before it reports.
inline constexpr const char* kJournalPushVariable = "QX_JOURNAL_CHILD_PUSH";

inline std::string textOf(const std::string& body) {
    QXCommonModel note;
    note.setContent(body);
    return note.content_text;
}

inline bool journalExists() {
    return journalHolds(QXTypingJournal::Editor::Common);
}

inline std::optional<QXTypingJournal::Entry> readJournal() {
    return QXTypingJournal::read(QXTypingJournal::Editor::Common);
}

class CommonJournalTest : public CommonScreenTest {
protected:
    // A journal as a killed run leaves it: the editor started from `base`.
    static void leaveJournal(const std::string& noteId, const std::string& body,
                             const std::string& base) {
        qx::Dictionary entry;
        entry.set("note_id", noteId);
        entry.set("body", body);
        entry.set("base_digest", QXTypingJournal::bodyDigest(base));
        leaveJournalEntry(QXTypingJournal::Editor::Common, entry);
    }
    // This test program again, running only the child over this test's HOME: it types the
    // sentence into the open note, and is killed with SIGKILL once its journal holds it.
    static void typeInAChildAndKillIt(const std::string& sentence,
                                      std::map<std::string, std::string> environment = {}) {
        environment[kJournalSentenceVariable] = sentence;
        environment["QT_QPA_PLATFORM"] = "offscreen";
        ChildProcess child(
            "/proc/self/exe",
            {std::string("--gtest_filter=") + kJournalChildTest, "--gtest_also_run_disabled_tests"},
            environment);
        ASSERT_TRUE(child.running());
        ASSERT_TRUE(child.waitForLine("journaled", std::chrono::seconds(90)))
            << "the child never journaled";
        EXPECT_EQ(child.stop(SIGKILL), 128 + SIGKILL);
    }
};

// The journal against the server: pushes, pulls and another device's deletions, the alert of
// the screen, the files set aside.
class CommonJournalRecoveryTest : public CommonJournalTest {
protected:
    void push() {
        bool pushed = false;
        QXRequestModel::loadSncLocalDispatchAllNoteCompleteBlock([&](bool) { pushed = true; });
        ASSERT_TRUE(pumpUntil([&] { return pushed; }));
    }
    void pull() {
        bool pulled = false;
        QXRequestModel::loadLatestDispatchAllNoteCompleteBlock([&](bool) { pulled = true; });
        ASSERT_TRUE(pumpUntil([&] { return pulled; }));
    }
    // Another device of the account deletes the note through the server; this one pulls the
    // deletion (the row goes).
    void deleteElsewhere(const std::string& noteId) {
        qx::server::test::NotesTestClient other(*server, "test-device-B");
        ASSERT_EQ(other.signIn(username, password).code(), "OperationSuccess");
        ASSERT_EQ(other.send("DELETE", "/common_note?note_id=" + noteId).code(),
                  "OperationSuccess");
        pull();
        ASSERT_EQ(storedCommon(noteId), nullptr) << "the pull did not remove the note";
    }
    // A note made through the create request, as "+" makes one, once the request ended (the
    // server's faults decide how): its temporary id.
    std::string createNote(const std::string& title, const std::string& content,
                           const std::string& privacy = "off") {
        auto made = std::make_shared<QXCommonModel>();
        made->title = title;
        made->setContent(content);
        made->theme = "theme5";
        made->privacy = privacy;
        made->top = "off";
        bool answered = false;
        QXCommonRequestModel::loadCommonCreateModel(
            made, [&](bool, const Value&, auto) { answered = true; });
        EXPECT_TRUE(pumpUntil([&] { return answered; }));
        return made->note_id;
    }
    // A note created while the server cannot be reached: stored pending, under a temporary id.
    std::string makeNoteOffline(const std::string& title, const std::string& content,
                                const std::string& privacy = "off") {
        server::PathFault down;
        down.httpStatus = 503;
        server->setFault("/common_note", down);
        const std::string id = createNote(title, content, privacy);
        server->clearFault("/common_note");
        const auto stored = storedCommon(id);
        EXPECT_TRUE(stored && stored->isLocal);
        return id;
    }
    // A private note created on the server.
    std::shared_ptr<QXCommonModel> makePrivateNote(const std::string& title,
                                                   const std::string& content) {
        return makeCommonNote(title, content, "on");
    }
    // The live common notes stored now.
    static std::vector<std::shared_ptr<QXCommonModel>> liveNotes() {
        return QXCommonModel::searchWithWhere(DBWhere("delete_at = 0", {}));
    }
    // The message of the screen's alert, once one is shown (empty when none comes).
    QString alertText() {
        pumpUntil([&] { return screen->alert() != nullptr; }, std::chrono::milliseconds(2000));
        return screen->alert() ? screen->alert()->messageText() : QString();
    }
    void closeAlert() {
        if (screen->alert() && screen->alert()->messageBox())
            screen->alert()->messageBox()->close();
        settle();
    }
    // The files the journal, one of its entries (or another file) was set aside as.
    static std::vector<std::string>
    setAsideFiles(const std::filesystem::path& file = QXTypingJournal::path()) {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(file.filename().string() + ".", 0) == 0 &&
                name.find(".set-aside-") != std::string::npos)
                found.push_back(entry.path().string());
        }
        return found;
    }
};

} // namespace qx::test
