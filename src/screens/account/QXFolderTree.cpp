/*
 * Reads folders from the table and arranges them as the two-level tree the outline shows. Loading
 * groups standing folders by parent in memory, while the lookup by id and the row count go
 * straight to the table.
 */
#include "screens/account/QXFolderTree.h"

#include "storage/orm/DBWhere.h"

#include <unordered_map>

std::vector<QXFolderTree::FolderPtr> QXFolderTree::load() {
    // Ties of the creation second go to the row written last, so a folder just added is on
    // top of its level.
    auto standing = QXFolderModel::searchWithWhere(DBWhere("disband_at = 0 and delete_at = 0"),
                                                   "folder_create_at desc, rowid desc");
    // Both containers share the same folder objects, so a child added through byId also shows
    // under its parent in top.
    std::vector<FolderPtr> top;
    std::unordered_map<std::string, FolderPtr> byId;
    for (const FolderPtr& folder : standing) {
        folder->folderArray.clear();
        if (folder->parent_folder_id.empty()) {
            top.push_back(folder);
            byId.emplace(folder->folder_id, folder);
        }
    }
    // A second pass is needed because a sub-folder newer than its parent comes first in the query
    // order.
    for (const FolderPtr& folder : standing) {
        if (folder->parent_folder_id.empty()) continue;
        if (auto parent = byId.find(folder->parent_folder_id); parent != byId.end())
            parent->second->folderArray.push_back(folder);
    }
    return top;
}

// Folders already deleted or disbanded are found too, since only the id is compared.
QXFolderTree::FolderPtr QXFolderTree::find(const std::string& folderId) {
    if (folderId.empty()) return nullptr;
    return QXFolderModel::searchSingleWithWhere(DBWhere("folder_id = ?", {qx::Value(folderId)}));
}

std::int64_t QXFolderTree::rowCount() {
    return QXFolderModel::rowCountWithWhere();
}

int QXFolderTree::preferredHeight(std::int64_t rows, int keyWindowHeight) {
    if (kRowHeight * rows - kRowHeight > keyWindowHeight) return keyWindowHeight;
    return static_cast<int>(kRowHeight * rows + kHeaderHeight);
}
