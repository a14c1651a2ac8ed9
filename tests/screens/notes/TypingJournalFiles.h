#pragma once
// The typing journal's file as the journal tests see it: which editors' entries it holds, and
// an entry left in it as a killed run leaves one.
#include "screens/notes/QXTypingJournal.h"
#include "storage/kv/KVKeyValue.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qx::test {

inline std::string journalFileBytes() {
    std::ifstream in(QXTypingJournal::path());
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Whether the journal's file holds an entry of the editor (anything that is no journal counts).
inline bool journalHolds(QXTypingJournal::Editor editor) {
    QXTypingJournal::flush();
    if (!std::filesystem::exists(QXTypingJournal::path())) return false;
    const qx::Value root = KVKeyValue::kv_JSONObject(qx::Value(journalFileBytes()));
    return !root.dictionary() || root.dictionary()->contains(QXTypingJournal::nameOf(editor));
}

// Writes the editor's entry into the journal's file, keeping the other editors' entries.
inline void leaveJournalEntry(QXTypingJournal::Editor editor, const qx::Dictionary& entry) {
    QXTypingJournal::flush();
    qx::Dictionary root;
    if (const qx::Value held = KVKeyValue::kv_JSONObject(qx::Value(journalFileBytes()));
        held.dictionary())
        root = *held.dictionary();
    root.set(QXTypingJournal::nameOf(editor), qx::Value(entry));
    std::ofstream(QXTypingJournal::path(), std::ios::trunc)
        << *KVKeyValue::kv_JSONString(qx::Value(root));
}

} // namespace qx::test
