#pragma once
#include "screens/notes/QXCommonNoteJournal.h"

#include <optional>
#include <string>

// The open timeline item's typing between two saves, kept on disk so that a program that dies
// loses at most the last half second of it: the timeline screen's QXCommonNoteJournal, written
// to "QXTimelineJournal_<user id>.json" with the item named in its entry. The 5-second save
// stays the item's real save and removes the journal.
//
// At the next start `recover()` applies a journal whose item was not saved since it was
// written: the text goes onto the item as a save does. When the item took another text since
// (a pull), the typing becomes a copy beside it (as a save's conflict does), so neither text is
// lost. Typing whose item is gone becomes a new item of its note; typing whose note is gone
// becomes a new note (QXGoneNoteKeeper), private when the note was (or when the journal cannot
// tell). A file that cannot be a journal is set aside, kept, with a log line.
class QXTimelineItemJournal {
public:
    static constexpr const char* kFileStem = "QXTimelineJournal";

    // The signed-in user's journal file; empty when nobody is signed in.
    static std::string path();
    // The journal on disk after a flush; none when there is none or it cannot be read.
    static std::optional<QXCommonNoteJournal::Entry> read();

    // What the start did with the journal a run left.
    struct Recovery {
        // The note and item that hold the typing now (the item, or the new item beside or
        // instead of it); empty when nothing was applied.
        std::string note_id;
        std::string chunk_id;
        std::int64_t create_at = 0;
        // The new common note that holds the typing of an item whose note is gone.
        std::string keptAsNewNote;
    };
    // Applies or keeps the journal left by a run that ended without saving, then removes it.
    static Recovery recover();

private:
    static bool applyTo(const QXCommonNoteJournal::Entry& entry, Recovery& recovery);
    static bool keepAsNewItem(const QXCommonNoteJournal::Entry& entry, Recovery& recovery);
};
