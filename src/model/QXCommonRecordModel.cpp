/*
 * Keeps a bounded history of backups for a note. Storing goes in a fixed order: build the record
 * from the JSON map, stamp it, delete the oldest rows over the limit, then save, so the new backup
 * is never among those deleted.
 */
#include "model/QXCommonRecordModel.h"

#include "storage/orm/DBHelper.h"

QXCommonRecordModel::Records QXCommonRecordModel::backupsOfNote(const std::string& noteId) {
    return searchWithWhere(DBWhere("note_id = ?", {qx::Value(noteId)}), "update_at desc");
}

bool QXCommonRecordModel::storeBackup(const qx::Value& noteKeyValues, std::int64_t updateAt) {
    auto backup = kv_objectWithKeyValues(noteKeyValues);
    if (!backup || backup->note_id.empty()) return false;
    // Replaces the note's own time from the map; the stamp is half of the primary key and also
    // decides which backup is oldest.
    backup->update_at = updateAt;
    const DBWhere ofNote("note_id = ?", {qx::Value(backup->note_id)});
    // Make room: at most kMaxBackupsPerNote, the new one included. The oldest go by one
    // statement, without reading their bodies.
    const std::int64_t excess = rowCountWithWhere(ofNote) - (kMaxBackupsPerNote - 1);
    // With 20 backups stored the excess is 20 - 19 = 1, so one goes; with 19 it is 0 and nothing
    // is deleted. The outer note_id test is needed because another note may have a backup with the
    // same update_at. A failed delete stops before the save, which keeps the limit.
    if (excess > 0 &&
        !deleteWithWhere(DBWhere("note_id = ? and update_at in (select update_at from " +
                                     DBHelper::sqlTableName(getTableName()) +
                                     " where note_id = ? order by update_at asc limit ?)",
                                 {qx::Value(backup->note_id), qx::Value(backup->note_id),
                                  qx::Value(excess)})))
        return false;
    return backup->saveToDB();
}

QX_DEFINE_RECORD(QXCommonRecordModel, QX_PROPERTY(note_id), QX_PROPERTY(team_id),
                 QX_PROPERTY(team_role), QX_PROPERTY(title), QX_PROPERTY(content),
                 QX_PROPERTY(theme), QX_PROPERTY(visibility), QX_PROPERTY(privacy),
                 QX_PROPERTY(top), QX_PROPERTY(display), QX_PROPERTY(create_at),
                 QX_PROPERTY(update_at), QX_PROPERTY(delete_at), QX_PROPERTY(top_at),
                 QX_PROPERTY(local_at))
