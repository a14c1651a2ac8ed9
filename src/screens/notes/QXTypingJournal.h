#pragma once
#include "platform/foundation/Value.h"
#include "screens/notes/editor/RTENoteBody.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The typing of the open note or item between two saves, kept on disk so that a program that
// dies (killed, crashed, power cut) loses at most the last half second of it. One journal for
// the three editors: the common note's, the timeline item's and the to-do item's. Each
// editor's save stays its real save; the journal is only a copy of the editor's body: no
// backup record, no request.
//
// One file per signed-in user: "QXTypingJournal_<user id>.json" in the Documents folder, an
// object with at most one entry per editor ("common", "timeline", "todo"), so typing in one
// tab never replaces what another tab's editor journaled. Each change of an entry rewrites the
// file atomically (never half a file) on a serial queue of its own, so the typist never waits
// for the disk; the last entry removed removes the file. A save of the note or item removes
// its editor's entry (the stored row holds the text then).
//
// At the next start each screen hands its editor's entry to its recovery (QXCommonTypingRecovery,
// QXTimelineTypingRecovery, QXTodoTypingRecovery), which applies it to the note or item it
// names, or keeps the typing beside it or in a new note or item: never dropped, a private
// note's typing staying private. The entry goes once it is applied. A file, or an entry, that
// cannot be a journal (unreadable, no regular file, past kMaxFileBytes, no JSON, no note, an
// item editor's entry without its item, a body past the body limit) is set aside under another
// name, kept, with a log line: it never keeps a screen from opening. The one-entry files of
// earlier builds ("QXCommonJournal_<user id>.json", "QXTimelineJournal_<user id>.json") are
// recovered the same way, first.
class QXTypingJournal {
public:
    enum class Editor { Common, Timeline, Todo };
    // A change is journaled at most this long after it was made.
    static constexpr auto kDelay = std::chrono::milliseconds(500);

    struct Entry {
        std::string note_id;
        std::string body;
        // The digest of the stored body the editor started from (bodyDigest): a note or item
        // whose stored body is still that one was not saved or pulled since.
        std::string base_digest;
        // The note's privacy as the editor showed it ("on" or "off"): typing of a private note
        // kept as a new note stays private. Empty when it was not known.
        std::string privacy;
        // An item editor's entry: the item, and its create time (which finds it again after its
        // create replaced a temporary id). Empty in a common note's.
        std::string chunk_id{};
        std::int64_t create_at = 0;
    };
    // What the editor holds now (none: nothing to journal).
    using Snapshot = std::function<std::optional<Entry>()>;

    static constexpr const char* kFileStem = "QXTypingJournal";

    QXTypingJournal(Editor editor, Snapshot snapshot);
    ~QXTypingJournal();
    QXTypingJournal(const QXTypingJournal&) = delete;
    QXTypingJournal& operator=(const QXTypingJournal&) = delete;

    // A change was made: the editor's body is journaled within kDelay (one write for a burst).
    void textDidChange();
    // The note or item was saved or left: nothing scheduled is written, and the editor's entry
    // is removed.
    void clear();
    bool hasScheduledWrite() const { return scheduled_; }

    // A digest of a body that is the same in every run and build (FNV-1a, 64 bits, hex).
    static std::string bodyDigest(const std::string& body);
    // The signed-in user's journal file; empty when nobody is signed in.
    static std::string path();
    // The one-entry file an earlier build kept for the editor (none for the to-do editor).
    static std::string earlierPath(Editor editor);
    // The entry's name in the file.
    static const char* nameOf(Editor editor);
    // Waits until the journal's queue has written and removed everything asked so far.
    static void flush();
    // The largest journal file read: an entry per editor, each one body of the body limit
    // escaped as a JSON text.
    static constexpr std::size_t kMaxFileBytes = 3 * (2 * RTENoteBody::kMaxBodyBytes + 64 * 1024);

    // The editor's entry on disk, read after a flush; none when there is none or it cannot be
    // read.
    static std::optional<Entry> read(Editor editor);
    // Hands the entry a run left for the editor (an earlier build's file first) to `apply`,
    // and removes it once applied; `apply` returns false when it could not store the typing:
    // the entry stays for the next start and is returned. What cannot be a journal is set
    // aside.
    using Apply = std::function<bool(const Entry&)>;
    static std::optional<Entry> recover(Editor editor, const Apply& apply);

private:
    // An entry, or why it is none (empty when there is none).
    struct Loaded {
        std::optional<Entry> entry;
        std::string problem;
    };
    static Loaded entryOf(const qx::Value& object, Editor editor);
    static std::optional<Entry> recoverEarlierFile(Editor editor, const Apply& apply);
    void writeNow();

    Editor editor_;
    Snapshot snapshot_;
    bool scheduled_ = false;
    // The file this editor's entry was written to last and not removed from yet.
    std::string written_;
    // A scheduled write compares its generation with the current one: a cleared one does
    // nothing.
    std::shared_ptr<std::uint64_t> generation_;
};
