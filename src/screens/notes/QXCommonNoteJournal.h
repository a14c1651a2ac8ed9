#pragma once
#include "screens/notes/editor/RTENoteBody.h"
#include "sync/QXCommonRequestModel.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QXCommonModel;

// The open common note's typing between two saves, kept on disk so that a program that dies
// (killed, crashed, power cut) loses at most the last half second of it. The 20-second save
// with its backup record stays the note's real save; the journal is only a copy of the
// editor's body: no backup record, no request.
//
// One journal per signed-in user: "QXCommonJournal_<user id>.json" in the Documents folder,
// written atomically (never half a file) on a serial queue of its own, so the typist never
// waits for the disk. A save of the note removes it (the stored note holds the text then).
// The timeline screen keeps the open item's typing in a journal of its own through this class
// (another file name; the entry names the item too): QXTimelineItemJournal recovers it.
//
// At the next start `recover()` applies a journal whose note was not saved since it was
// written: the body goes onto the note as a save does (backup record, then the update). When
// the note changed after the journal was written (a pull, another save), the journal's body is
// kept as one of its backup records instead, so neither text is lost. A journal naming a
// temporary id finds its note under the server id the push gave it (QXReplacedNoteIds). A
// journal whose note is no longer stored (deleted on another device, then pulled) becomes a new
// note holding its text (QXGoneNoteKeeper), private when the note was (or when the journal
// cannot tell). A file that cannot be a journal (unreadable, no regular file, past
// kMaxFileBytes, no journal, a body past the body limit) is set aside under another name, kept,
// with a log line: it never keeps the screen from opening.
class QXCommonNoteJournal {
public:
    // A change is journaled at most this long after it was made.
    static constexpr auto kDelay = std::chrono::milliseconds(500);

    struct Entry {
        std::string note_id;
        std::string body;
        // The digest of the stored body the editor started from (bodyDigest): a note whose
        // stored body is still that one was not saved or pulled since.
        std::string base_digest;
        // The note's privacy as the editor showed it ("on" or "off"): typing of a private note
        // kept as a new note stays private. Empty in a journal of an earlier build.
        std::string privacy;
        // A timeline item's journal: the item, and its create time (which finds it again after
        // its create replaced a temporary id). Empty in a common note's.
        std::string chunk_id{};
        std::int64_t create_at = 0;
    };
    // What the editor holds now (none: nothing to journal).
    using Snapshot = std::function<std::optional<Entry>()>;

    static constexpr const char* kFileStem = "QXCommonJournal";

    // `fileStem` names the journal's file (kFileStem for the common notes screen).
    explicit QXCommonNoteJournal(Snapshot snapshot, std::string fileStem = kFileStem);
    ~QXCommonNoteJournal();

    // A change was made: the editor's body is journaled within kDelay (one write for a burst).
    void textDidChange();
    // The note was saved or left: nothing scheduled is written, and the journal is removed.
    void clear();
    bool hasScheduledWrite() const { return scheduled_; }

    // A digest of a body that is the same in every run and build (FNV-1a, 64 bits, hex).
    static std::string bodyDigest(const std::string& body);
    // The signed-in user's journal file; empty when nobody is signed in.
    static std::string path();
    static std::string path(const std::string& fileStem);
    // Waits until the journal's queue has written and removed everything asked so far.
    static void flush();
    // The largest journal file read: one body of the body limit, escaped as a JSON text.
    static constexpr std::size_t kMaxFileBytes = 2 * RTENoteBody::kMaxBodyBytes + 64 * 1024;

    // The journal on disk, read after a flush; none when there is none or it cannot be read.
    static std::optional<Entry> read();
    // What the start did with the journal a run left.
    struct Recovery {
        // The note whose body it applied.
        std::string applied;
        // The new note that holds the typing of a note no longer stored.
        std::string keptAsNewNote;
    };
    // Applies or keeps the journal left by a run that ended without saving, then removes it.
    // keptNoteCreated hears the create of a note made to keep the typing of a gone one (the
    // screen follows it to its server id).
    static Recovery recover(QXCommonRequestModel::NoteBlock keptNoteCreated = {});

private:
    friend class QXTimelineItemJournal;
    // The file's journal, or why the file is none (empty when there is no file).
    struct Loaded {
        std::optional<Entry> entry;
        std::string problem;
    };
    static Loaded load(const std::string& file);
    static void setAside(const std::string& file, const std::string& problem);
    static bool applyTo(const Entry& entry, const QXCommonModel& note, Recovery& recovery,
                        QXCommonRequestModel::NoteBlock keptNoteCreated);
    void writeNow();
    static void write(const std::string& path, const Entry& entry);
    static void remove(const std::string& path);

    Snapshot snapshot_;
    std::string fileStem_;
    bool scheduled_ = false;
    // The file this journal wrote last and has not removed yet.
    std::string written_;
    // A scheduled write compares its generation with the current one: a cleared one does
    // nothing.
    std::shared_ptr<std::uint64_t> generation_;
};
