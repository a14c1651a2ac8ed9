#pragma once
#include "CommonScreenFixture.h"

#include "screens/notes/QXCommonNoteJournal.h"
#include "storage/kv/KVKeyValue.h"

#include "../../sync/e2e/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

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

inline std::string textOf(const std::string& body) {
    QXCommonModel note;
    note.setContent(body);
    return note.content_text;
}

inline bool journalExists() {
    QXCommonNoteJournal::flush();
    return std::filesystem::exists(QXCommonNoteJournal::path());
}

class CommonJournalTest : public CommonScreenTest {
protected:
    // A journal as a killed run leaves it: the editor started from `base`.
    static void leaveJournal(const std::string& noteId, const std::string& body,
                             const std::string& base) {
        qx::Dictionary root;
        root.set("note_id", noteId);
        root.set("body", body);
        root.set("base_digest", QXCommonNoteJournal::bodyDigest(base));
        std::ofstream(QXCommonNoteJournal::path()) << *KVKeyValue::kv_JSONString(qx::Value(root));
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

} // namespace qx::test
