/*
 * Keeps the backups of a note within a limit, tracks how far each kind of record has been pulled,
 * and finds a user's configuration row, all through the queries of DBRecord. A Kind selects a
 * column by columnName, a field by valueOf and a record type by newestSynchronisedUpdateAt, so a
 * new Kind needs a case in all three. watermark reads or creates the row, and advanceAfterPull
 * writes the new value once records are stored. The lists at the end register the fields of each
 * record class.
 */
#include "model/QXRecordModels.h"

#include "model/QXNoteModel.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTodoChunksModel.h"
#include "platform/foundation/UserDefaults.h"

#include <algorithm>

QXCommonRecordModel::Records QXCommonRecordModel::backupsOfNote(const std::string& noteId) {
    return searchWithWhere(DBWhere("note_id = ?", {qx::Value(noteId)}), "update_at desc");
}

bool QXCommonRecordModel::storeBackup(const qx::Value& noteKeyValues, std::int64_t updateAt) {
    auto backup = kv_objectWithKeyValues(noteKeyValues);
    // A map that does not convert, or has no note_id, is refused: the backup could not be counted
    // or found by its note.
    if (!backup || backup->note_id.empty()) return false;
    // The stamp replaces the update_at from the map. It is part of the key and gives the order in
    // which backups are listed and dropped.
    backup->update_at = updateAt;
    const DBWhere ofNote("note_id = ?", {qx::Value(backup->note_id)});
    // Make room: at most kMaxBackupsPerNote, the new one included.
    while (rowCountWithWhere(ofNote) > kMaxBackupsPerNote - 1) {
        // With 20 backups stored, 20 > 19 removes one and the save makes it 20 again; with 23,
        // four go first.
        auto oldest = searchSingleWithWhere(ofNote, "update_at asc");
        // Without this break, a row that cannot be deleted would keep the loop running forever.
        // The new backup is still saved.
        if (!oldest || !oldest->deleteToDB()) break;
    }
    return backup->saveToDB();
}

// The texts must equal the field names registered below, since they serve both as keys of a value
// map and as column names in SQL.
const char* QXLatestUpdateTimeModel::columnName(Kind kind) {
    switch (kind) {
    case Kind::Common:
        return "common_latesAt";
    case Kind::Todo:
        return "todo_latesAt";
    case Kind::TodoChunks:
        return "todo_chunks_latesAt";
    case Kind::Timeline:
        return "timeline_latesAt";
    case Kind::TimelineChunks:
        return "timeline_chunks_latesAt";
    }
    return "";
}

// Must pair each Kind with the same field that columnName names, or a watermark would be written
// to one column and read from another.
std::int64_t QXLatestUpdateTimeModel::valueOf(Kind kind) const {
    switch (kind) {
    case Kind::Common:
        return common_latesAt;
    case Kind::Todo:
        return todo_latesAt;
    case Kind::TodoChunks:
        return todo_chunks_latesAt;
    case Kind::Timeline:
        return timeline_latesAt;
    case Kind::TimelineChunks:
        return timeline_chunks_latesAt;
    }
    return 0;
}

namespace {
// Works for any record type with update_at, isUpdate and isLocal columns. A record with either
// flag set is left out, however new its update_at is.
template <class Record> std::int64_t newestSynchronised() {
    auto newest = Record::searchSingleWithWhere("isUpdate = 0 and isLocal = 0", "update_at desc");
    return newest ? newest->update_at : 0;
}
} // namespace

std::int64_t QXLatestUpdateTimeModel::newestSynchronisedUpdateAt(Kind kind) {
    switch (kind) {
    case Kind::Common:
        return newestSynchronised<QXCommonModel>();
    case Kind::Todo:
        return newestSynchronised<QXTodoModel>();
    case Kind::TodoChunks:
        return newestSynchronised<QXTodoChunksModel>();
    case Kind::Timeline:
        return newestSynchronised<QXTimelineModel>();
    case Kind::TimelineChunks:
        return newestSynchronised<QXTimelineChunksModel>();
    }
    return 0;
}

std::optional<std::int64_t> QXLatestUpdateTimeModel::watermark(Kind kind) {
    if (getTableName().empty()) return std::nullopt;
    // An existing row answers as it is, even when the value for this kind is 0; the search for the
    // newest record runs only when there is no row.
    if (auto row = searchSingleWithWhere({}, {})) return row->valueOf(kind);
    auto row = std::make_shared<QXLatestUpdateTimeModel>();
    const std::int64_t newest = newestSynchronisedUpdateAt(kind);
    // Setting the value by column name fills just this kind's field; the others keep their 0.
    row->kv_setKeyValues(qx::Value(qx::Dictionary{{columnName(kind), qx::Value(newest)}}));
    if (!row->updateToDB()) return std::nullopt;
    return newest;
}

bool QXLatestUpdateTimeModel::advanceAfterPull(Kind kind,
                                               const std::vector<std::int64_t>& storedUpdateAts) {
    if (getTableName().empty()) return false;
    std::int64_t value = 0;
    // Stored values of 5, 9 and 7 give 9; their order does not matter.
    if (!storedUpdateAts.empty())
        value = *std::max_element(storedUpdateAts.begin(), storedUpdateAts.end());
    else
        value = newestSynchronisedUpdateAt(kind);
    if (value == 0) return true; // nothing known: the watermark keeps its value
    // The column name is joined into the text because a placeholder can stand only for a value; it
    // comes from the fixed names in columnName.
    return updateToDBWithSet(DBWhere(std::string(columnName(kind)) + " = ?", {qx::Value(value)}),
                             DBWhere());
}

std::shared_ptr<QXNormConfigModel> QXNormConfigModel::config() {
    qx::Value stored = qx::UserDefaults::objectForKey("user_id");
    if (stored.isNilOrNull()) return nullptr;
    // A stored id that is not a string is searched by its text form, so the number 42 is looked up
    // as "42".
    return configForUserId(stored.stringOr(stored.description()));
}

std::shared_ptr<QXNormConfigModel>
QXNormConfigModel::configForUserId(const std::optional<std::string>& userId) {
    if (!userId) return nullptr;
    return searchSingleWithWhere(DBWhere("user_id = ?", {qx::Value(*userId)}));
}

QX_DEFINE_RECORD(QXRecycleModel, QX_PROPERTY(note_id), QX_PROPERTY(team_id), QX_PROPERTY(team_role),
                 QX_PROPERTY(title), QX_PROPERTY(content), QX_PROPERTY(theme),
                 QX_PROPERTY(visibility), QX_PROPERTY(privacy), QX_PROPERTY(top),
                 QX_PROPERTY(display), QX_PROPERTY(create_at), QX_PROPERTY(update_at),
                 QX_PROPERTY(delete_at), QX_PROPERTY(top_at), QX_PROPERTY(note_type),
                 QX_PROPERTY(chunksArray).withCode("@\"NSMutableArray\""))

QX_DEFINE_RECORD(QXCommonRecordModel, QX_PROPERTY(note_id), QX_PROPERTY(team_id),
                 QX_PROPERTY(team_role), QX_PROPERTY(title), QX_PROPERTY(content),
                 QX_PROPERTY(theme), QX_PROPERTY(visibility), QX_PROPERTY(privacy),
                 QX_PROPERTY(top), QX_PROPERTY(display), QX_PROPERTY(create_at),
                 QX_PROPERTY(update_at), QX_PROPERTY(delete_at), QX_PROPERTY(top_at),
                 QX_PROPERTY(local_at))

QX_DEFINE_RECORD(QXLatestUpdateTimeModel, QX_PROPERTY(common_latesAt), QX_PROPERTY(todo_latesAt),
                 QX_PROPERTY(todo_chunks_latesAt), QX_PROPERTY(remind_latesAt),
                 QX_PROPERTY(remind_chunks_latesAt), QX_PROPERTY(timeline_latesAt),
                 QX_PROPERTY(timeline_chunks_latesAt))

QX_DEFINE_RECORD(QXNormConfigModel, QX_PROPERTY(user_id))
