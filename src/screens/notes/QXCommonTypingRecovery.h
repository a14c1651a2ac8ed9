#pragma once
#include "screens/notes/QXTypingJournal.h"
#include "sync/QXCommonRequestModel.h"

#include <string>

class QXCommonModel;

// What the start does with the common note editor's entry of the typing journal a run left
// without saving. A journal whose note was not saved since it was written is applied: the
// body goes onto the note as a save does (backup record, then the update). When the note
// changed after the journal was written (a pull, another save), the journal's body is kept as
// one of its backup records instead, so neither text is lost. A journal naming a temporary id
// finds its note under the server id the push gave it (QXReplacedNoteIds). A journal whose
// note is no longer stored (deleted on another device, then pulled) becomes a new note holding
// its text (QXGoneNoteKeeper), private when the note was (or when the journal cannot tell).
class QXCommonTypingRecovery {
public:
    // What the start did with the journal a run left.
    struct Recovery {
        // The note whose body it applied.
        std::string applied;
        // The new note that holds the typing of a note no longer stored.
        std::string keptAsNewNote;
    };
    // Applies or keeps the entry left by a run that ended without saving, then removes it.
    // keptNoteCreated hears the create of a note made to keep the typing of a gone one (the
    // screen follows it to its server id).
    static Recovery recover(QXCommonRequestModel::NoteBlock keptNoteCreated = {});

private:
    static bool applyTo(const QXTypingJournal::Entry& entry, const QXCommonModel& note,
                        Recovery& recovery, QXCommonRequestModel::NoteBlock keptNoteCreated);
};
