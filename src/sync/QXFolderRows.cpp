/*
 * Rewrites the folder table together with the rows that refer to a folder by id, so that links,
 * sub-folders and recycle records follow when a folder changes its id or leaves. Each of the two
 * multi-row writes runs in a single transaction and stops with false at the first step that fails.
 * Separately, folder acknowledgements go into the shared stamp record and are read back as plain
 * folder ids, which lets a tree pull tell which folders changed after it was asked for.
 */
#include "sync/QXFolderRows.h"

#include "model/QXFolderNoteModel.h"
#include "model/QXRecycleModel.h"
#include "sync/QXAcknowledgedStamps.h"
#include "sync/QXRecordStore.h"

bool QXFolderRows::storeCreated(const QXFolderModel& local, const std::string& oldId,
                                QXFolderModel& created) {
    return QXRecordStore::inTransaction([&] {
        // With an empty or unchanged id no other row needs re-pointing, so only the save at the
        // end runs.
        if (!oldId.empty() && oldId != created.folder_id) {
            if (!QXFolderModel::deleteWithWhere(byFolderId(oldId))) return false;
            for (auto& link : QXFolderNoteModel::searchWithWhere(linksUnder(oldId))) {
                // A link directly in the folder takes both ids; a link in one of its sub-folders
                // keeps its own folder_id. With "a" becoming "s", a link with no parent and folder
                // "a" gets folder "s", while parent "a", folder "b" becomes parent "s", folder
                // "b".
                if (!local.parent_folder_id.empty() || link->parent_folder_id.empty()) {
                    link->parent_folder_id = created.parent_folder_id;
                    link->folder_id = created.folder_id;
                } else {
                    link->parent_folder_id = created.folder_id;
                }
                if (!link->saveToDB()) return false;
            }
            // Notes deleted from the folder meanwhile are restored into it under its new id.
            if (!QXRecycleModel::updateToDBWithSet(
                    DBWhere("folder_id = ?", {qx::Value(created.folder_id)}), byFolderId(oldId)))
                return false;
            auto subFolders =
                QXFolderModel::searchWithWhere(DBWhere("parent_folder_id = ?", {qx::Value(oldId)}));
            for (auto& sub : subFolders) {
                sub->parent_folder_id = created.folder_id;
                if (!sub->updateToDB()) return false;
            }
        }
        created.setRowid(0);
        return created.saveToDB();
    });
}

// Changes only the object in memory; the caller has to store it.
void QXFolderRows::makeTopLevel(QXFolderModel& folder) {
    folder.parent_folder_id.clear();
    folder.parent_folder_name.clear();
    folder.parent_folder_icon.clear();
    folder.parent_folder_create_at = 0;
}

bool QXFolderRows::removeLocally(const QXFolderModel& folder) {
    return QXRecordStore::inTransaction([&] {
        if (!QXFolderModel::deleteWithWhere(byFolderId(folder.folder_id))) return false;
        if (folder.parent_folder_id.empty()) {
            DBWhere subs("parent_folder_id = ?", {qx::Value(folder.folder_id)});
            for (auto& sub : QXFolderModel::searchWithWhere(subs)) {
                makeTopLevel(*sub);
                if (!sub->updateToDB()) return false;
            }
            // The same condition fits the link table: these are the links of notes in the
            // sub-folders, which stay in their folder and lose only the parent.
            for (auto& link : QXFolderNoteModel::searchWithWhere(subs)) {
                link->parent_folder_id.clear();
                if (!link->saveToDB()) return false;
            }
            // The sub-folders' links, now without a parent too, are spared because their folder_id
            // differs.
            return QXFolderNoteModel::deleteWithWhere(
                DBWhere("(parent_folder_id = '' or parent_folder_id is null) and folder_id = ?",
                        {qx::Value(folder.folder_id)}));
        }
        return QXFolderNoteModel::deleteWithWhere(
            DBWhere("parent_folder_id = ? and folder_id = ?",
                    {qx::Value(folder.parent_folder_id), qx::Value(folder.folder_id)}));
    });
}

void QXFolderRows::acknowledged(const std::string& folderId) {
    QXFolderModel folder;
    folder.folder_id = folderId;
    // The tree carries no stamp a folder's answer could be compared by: the order decides.
    QXAcknowledgedStamps<QXFolderModel>::acknowledged(folder, 0);
}

std::unordered_set<std::string> QXFolderRows::acknowledgedAfter(std::uint64_t order) {
    const std::string prefix = QXFolderKey("");
    std::unordered_set<std::string> ids;
    // The record's keys may belong to other kinds, so only those with the folder prefix count, and
    // the prefix is cut off to leave the id.
    for (const auto& key : QXAcknowledgedStamps<QXFolderModel>::acknowledgedAfter(order))
        if (key.starts_with(prefix)) ids.insert(key.substr(prefix.size()));
    return ids;
}
