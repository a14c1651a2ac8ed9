#pragma once
#include "model/QXFolderModel.h"
#include "storage/orm/DBWhere.h"

#include <cstdint>
#include <string>
#include <unordered_set>

// The local writes of folders that touch more than one row, each in one transaction.
class QXFolderRows {
public:
    static DBWhere byFolderId(const std::string& id) {
        return DBWhere("folder_id = ?", {qx::Value(id)});
    }
    // The links of the notes in a folder and in its sub-folders.
    static DBWhere linksUnder(const std::string& id) {
        return DBWhere("parent_folder_id = ? or folder_id = ?", {qx::Value(id), qx::Value(id)});
    }

    // The folder the server made replaces the local one: the old row goes, the links of its
    // notes and of its sub-folders' notes, its sub-folders and the recycle records of notes
    // deleted from it take the new ids.
    static bool storeCreated(const QXFolderModel& local, const std::string& oldId,
                             QXFolderModel& created);
    // The folder and its links leave; the notes stay, out of any folder. A top-level folder's
    // sub-folders become top-level folders, and the links of their notes follow.
    static bool removeLocally(const QXFolderModel& folder);
    static void makeTopLevel(QXFolderModel& folder);

    // The server took a write of the folder (its create, rename, delete or disband), or holds it
    // gone: a tree read before this (QXOutbox::askedNow) is older than the folder's state here.
    // Called before the answer's own writes, so a pull that stores after them knows of it.
    static void acknowledged(const std::string& folderId);
    // The folders so acknowledged after `order` (QXOutbox::askedNow).
    static std::unordered_set<std::string> acknowledgedAfter(std::uint64_t order);
};
