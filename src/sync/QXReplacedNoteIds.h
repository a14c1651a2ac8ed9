#pragma once
#include <map>
#include <mutex>
#include <string>

// The server ids that replaced temporary common-note ids, kept in memory for this run and on
// disk until the next start has looked at what a killed run left: typing journaled under a
// temporary id (QXCommonNoteJournal) finds its note after the push re-keyed it, even when the
// program died between the re-key and the next write of the journal.
//
// One file per signed-in user: "QXReplacedNoteIds_<user id>.json" in the Documents folder, an
// object of temporary id to server id, written atomically before the re-key's transaction (a
// re-key that then fails leaves a mapping whose temporary id is still stored: harmless).
class QXReplacedNoteIds {
public:
    // Records the replacement on disk; false when it could not be written.
    static bool rememberOnDisk(const std::string& temporaryId, const std::string& serverId);
    // Records the replacement for this run, once the re-key is stored.
    static void rememberInMemory(const std::string& temporaryId, const std::string& serverId);
    // The server id that replaced a temporary id in this run (empty when none did).
    static std::string inMemory(const std::string& temporaryId);
    // The server id the file records for a temporary id (empty when none).
    static std::string onDisk(const std::string& temporaryId);
    // Removes the file: no journal is left that could name a temporary id of an earlier run.
    static void forgetOnDisk();
    // The signed-in user's file; empty when nobody is signed in.
    static std::string path();

private:
    static std::map<std::string, std::string> readDisk(const std::string& file);
    static std::mutex& mutex();
    static std::map<std::string, std::string>& memory();
};
