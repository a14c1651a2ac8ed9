#pragma once
#include "model/QXLatestUpdateTimeModel.h"
#include "sync/QXRecordStore.h"

#include <string>

// What the watermark pull and the push need to know of a kind, shared by the note kinds and by
// the item kinds. Each kind's traits (in its synchronisation file) derive from one of these and
// add its paths, labels and requests.
template <class R, class I, QXLatestUpdateTimeModel::Kind kind> struct QXSyncNoteKind {
    using Record = R;
    using Item = I; // void for common notes
    static constexpr bool kIsItem = false;
    static constexpr QXLatestUpdateTimeModel::Kind kKind = kind;

    static DBWhere byKey(const Record& note) { return QXRecordStore::byNoteId(note.note_id); }
    static bool hasId(const Record& note) { return !note.note_id.empty(); }
    static bool waitsForItsNote(const Record&) { return false; }
};

template <class R, class N, QXLatestUpdateTimeModel::Kind kind> struct QXSyncItemKind {
    using Record = R;
    using Note = N;
    using Item = void;
    static constexpr bool kIsItem = true;
    static constexpr QXLatestUpdateTimeModel::Kind kKind = kind;

    static DBWhere byKey(const Record& item) {
        return QXRecordStore::byItemKey(item.note_id, item.chunk_id);
    }
    static bool hasId(const Record& item) {
        return !item.note_id.empty() && !item.chunk_id.empty();
    }
    // Notes go before their items: an item of a note the server does not know yet waits for
    // the next push (the note's create re-keys it to the server id first).
    static bool waitsForItsNote(const Record& item) {
        return Note::rowCountWithWhere(
                   DBWhere("note_id = ? and isLocal = 1", {qx::Value(item.note_id)})) > 0;
    }
};
