#pragma once
#include "model/QXFolderModel.h"
#include "sync/QXCurrentNoteId.h"

#include <string>
#include <string_view>
#include <vector>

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

// Whether two lane names name one record: the same table and ids, a note's id compared where it
// is now (a request that waited behind its note's create names the server's id, its lane the
// temporary one).
inline bool QXSameRecord(std::string_view a, std::string_view b) {
    if (a == b) return true;
    const auto cut = [](std::string_view key) {
        std::vector<std::string_view> parts;
        for (std::size_t start = 0;;) {
            const std::size_t end = key.find('\n', start);
            parts.push_back(key.substr(start, end - start));
            if (end == std::string_view::npos) return parts;
            start = end + 1;
        }
    };
    const auto first = cut(a), second = cut(b);
    if (first.size() != second.size() || first.size() < 2 || first[0] != second[0]) return false;
    for (std::size_t i = 2; i < first.size(); ++i)
        if (first[i] != second[i]) return false;
    return QXCurrentNoteId::same(std::string(first[1]), std::string(second[1]));
}
