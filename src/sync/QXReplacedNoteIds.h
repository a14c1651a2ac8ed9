#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The server ids that replaced temporary common-note ids, kept in memory for this run and on
// disk while a journal may need them: typing journaled under a temporary id
// (QXTypingJournal) finds its note after the push re-keyed it, even when the program died
// between the re-key and the next write of the journal.
//
// One file per signed-in user: "QXReplacedNoteIds_<user id>.json" in the Documents folder, an
// object of temporary id to server id. It holds only what the open note's journal may need: the
// replacement of the id the journal's file names, or a write of the journal on its way names.
// Re-keys of other notes write nothing; once the journal names another id or is removed, the
// entries it no longer needs leave the file (no file when none is left). Until the journal was
// looked at in this run (the start's recovery, or a write or removal of the journal), a killed
// run's journal may name any id, and every replacement is kept.
//
// The re-key asks for its replacement inside the group commit's transaction (replacing), and
// the group commit writes what was asked in one atomic rewrite before it commits
// (writePending): the mapping is on disk before the rows change. A re-key that then fails
// leaves a mapping whose temporary id is still stored: harmless.
class QXReplacedNoteIds {
public:
    // A common note's temporary id is being replaced in the transaction under way.
    static void replacing(const std::string& temporaryId, const std::string& serverId);
    // Puts on disk the replacements asked since the last call that a journal may need, and
    // drops the entries no journal needs; one rewrite at most, none when nothing changed.
    static void writePending();

    // The server id the file records for a temporary id (empty when none).
    static std::string onDisk(const std::string& temporaryId);

    // What the open note's journal names, from its writes and removals: journalWillName on the
    // main thread as a write (an id) or a removal (empty) is queued, journalDidName on the
    // journal's queue once it ran (done: the journal's file is so now).
    struct JournalChange {
        std::string file; // this user's mapping file, empty when nobody is signed in
        std::string noteId;
    };
    static JournalChange journalWillName(const std::string& noteId);
    static void journalDidName(const JournalChange& change, bool done);
    // The start looked at the journal: its file names this id now (empty: there is none).
    static void journalOnDisk(const std::string& noteId);

    // The signed-in user's file; empty when nobody is signed in.
    static std::string path();

private:
    using Ids = std::map<std::string, std::string>;
    // What is known of one user's journal and mapping file in this run.
    struct Journaled {
        std::string file;
        // Whether the journal's file was looked at or written in this run.
        bool known = false;
        // The id the journal's file names (empty: no journal).
        std::string named;
        // Writes and removals of the journal on their way, by the id they name.
        std::map<std::string, int> queued;
        // What the mapping file holds, once read.
        std::optional<Ids> entries;
        // Replacements asked in the transaction under way.
        std::vector<std::pair<std::string, std::string>> pending;
        bool needs(const std::string& temporaryId) const;
    };
    static Ids readDisk(const std::string& file);
    static std::mutex& mutex();
    static Journaled& current();
    // The state of this file's user (a new one when another user signed in).
    static Journaled& journaled(const std::string& file);
    // Writes `wanted` over the file unless it holds that already.
    static void store(Journaled& state, Ids wanted);
    // Rewrites the file without the entries no journal needs (once the journal is known).
    static void dropUnneeded(Journaled& state);
    // Rewrites the file with the pending replacements a journal may need.
    static void addPending(Journaled& state);
};
