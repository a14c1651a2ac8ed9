#pragma once
#include "model/QXFolderModel.h"

#include <string>

// One text naming a note, an item or a folder of the signed-in user's tables: its table, its
// note's id and, for an item, its own id. Names a record's lane in the outbox's sender
// (QXOutboxSender) and this run's bookkeeping of its answers; a note made here is named by its
// temporary id until its create is answered, and what waits for that create waits on that name.
template <class Note> std::string QXNoteKey(const std::string& noteId) {
    return Note::getTableName() + '\n' + noteId;
}

template <class Item> std::string QXItemKey(const std::string& noteId, const std::string& chunkId) {
    return Item::getTableName() + '\n' + noteId + '\n' + chunkId;
}

// A folder's lane: its table and its id.
inline std::string QXFolderKey(const std::string& folderId) {
    return QXFolderModel::getTableName() + '\n' + folderId;
}

template <class Record> std::string QXRecordKey(const Record& record) {
    if constexpr (requires { record.chunk_id; })
        return QXItemKey<Record>(record.note_id, record.chunk_id);
    else
        return QXNoteKey<Record>(record.note_id);
}

// A folder is named by its lane (QXAcknowledgedStamps<QXFolderModel> keeps its answers).
inline std::string QXRecordKey(const QXFolderModel& folder) {
    return QXFolderKey(folder.folder_id);
}
