#pragma once
#include "screens/notes/QXTypingJournal.h"

#include <optional>
#include <string>

// What the start does with the timeline item editor's entry of the typing journal a run left
// without saving (the 5-second save stays the item's real save and removes the entry).
//
// `recover()` applies an entry whose item was not saved since it was written: the text goes onto
// the item as a save does. When the item took another text since (a pull), the typing becomes a
// copy beside it (as a save's conflict does), so neither text is lost. Typing whose item is gone
// becomes a new item of its note; typing whose note is gone becomes a new note (QXGoneNoteKeeper),
// private when the note was (or when the journal cannot tell).
class QXTimelineTypingRecovery {
public:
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
    static bool applyTo(const QXTypingJournal::Entry& entry, Recovery& recovery);
    static bool keepAsNewItem(const QXTypingJournal::Entry& entry, Recovery& recovery);
};
