#pragma once
#include "sync/QXRecordStore.h"

#include <string>

// The id a note is stored under now. A note made on this device lives under a temporary id
// until the server answers its create; the answer re-keys the stored row, its items and its
// folder link. A screen, list or add field that took the id earlier resolves it here wherever
// it uses it, so what the user types after the re-key still reaches that note.
struct QXCurrentNoteId {
    // The server id that replaced `noteId` in this run, else `noteId` itself.
    static std::string of(const std::string& noteId) {
        if (noteId.empty()) return noteId;
        std::string replaced = QXRecordStore::replacementOfNoteId(noteId);
        return replaced.empty() ? noteId : replaced;
    }
    // Whether two ids name the same note now (either may be a replaced temporary id).
    static bool same(const std::string& a, const std::string& b) {
        return a == b || (!a.empty() && !b.empty() && of(a) == of(b));
    }
};
