#pragma once
#include "model/QXRecycleModel.h"

#include <memory>
#include <string>
#include <vector>

// The local side of the recycle bin: listing the deleted notes of a kind, restoring one as a
// local note (the next synchronisation sends it again) and forgetting one for good. Every
// change is one transaction, so a failure leaves the record in the bin and no half-made note.
class QXRecycleRecords {
public:
    // Records of "common_note", "todo_note" or "timeline_note", newest deletion first.
    static std::vector<std::shared_ptr<QXRecycleModel>> recordsOfType(const std::string& noteType);

    // Makes the note (and its items) local records again, then drops the bin's record: under
    // the record's id when the server never confirmed the note (its waiting delete is
    // cancelled), else as a new note under a new temporary id (the server may hold the old one
    // deleted). A kind
    // the bin does not know only drops the record. False (nothing changed) when the record is
    // gone, has no note id, or a write fails.
    static bool restore(const std::string& noteId);
    // Drops the bin's record; false when it could not be deleted.
    static bool remove(const std::string& noteId);
};
