/*
 * Builds folder scenarios on top of the outbox fault fixture by calling the folder request model
 * and then reading the result back from the local database. Making a folder or filing a note goes
 * through done and checks its outcome, while renaming and deleting hand the flag from start back
 * to the test, which decides when to look at it. Folder objects read back from storage feed the
 * later steps, since filing, renaming and deleting all take a FolderPtr. The live-note counts add
 * up the kinds on each side, so a test can compare server and device after a refresh.
 */
#pragma once
// What the tests of a folder's answers share: folders made, renamed and deleted as the folder
// screens do, notes filed in them, and a refresh of everything.
#include "OutboxFaultsSupport.h"

#include "model/QXFolderNoteModel.h"

namespace {

class OutboxFolderAnswers : public OutboxFolderFaults {
protected:
    static FolderPtr madeFolder(const std::string& name) {
        auto folder = newFolder(name);
        EXPECT_TRUE(done([&](auto finish) {
            QXFolderRequestModel::loadFolderCreateFolderModel(
                folder, [finish](bool ok, const qx::Value&, FolderPtr) { finish(ok); });
        }));
        // The empty condition names no folder, so this overload suits a test with a single stored
        // folder; with several, use the one taking a parent, which looks the row up by name.
        return QXFolderModel::searchSingleWithWhere(DBWhere());
    }
    static FolderPtr storedNamed(const std::string& name) {
        return QXFolderModel::searchSingleWithWhere(DBWhere("folder_name = ?", {qx::Value(name)}));
    }
    // A folder made online (inside `parent` when given), as stored.
    static FolderPtr madeFolder(const std::string& name, const FolderPtr& parent) {
        auto folder = newFolder(name);
        if (parent) {
            folder->parent_folder_id = parent->folder_id;
            folder->parent_folder_name = parent->folder_name;
        }
        EXPECT_TRUE(done([&](auto finish) {
            QXFolderRequestModel::loadFolderCreateFolderModel(
                folder, [finish](bool ok, const qx::Value&, FolderPtr) { finish(ok); });
        }));
        return storedNamed(name);
    }
    // A note of the kind made online and filed into the folder; answers its id.
    static std::string filedNote(const Kind& kind, const std::string& title,
                                 const FolderPtr& folder) {
        EXPECT_TRUE(done([&](auto finish) { kind.create(title, finish); }));
        std::string id;
        // The id comes from the stored row once the create is done, not from what create returns.
        // Titles must differ within a kind: if two rows share one, the last listed wins.
        for (const auto& [rowId, rowTitle, local, changed] : kind.rows())
            if (rowTitle == title) id = rowId;
        EXPECT_FALSE(id.empty()) << title;
        if (folder) file(kind, id, folder);
        return id;
    }
    static std::shared_ptr<QXFolderNoteModel> linkOf(const std::string& noteId) {
        return QXFolderNoteModel::searchSingleWithWhere(
            DBWhere("note_id = ?", {qx::Value(noteId)}));
    }
    // Files the stored note into the folder, as the folder menu does, and waits for it.
    static void file(const Kind& kind, const std::string& noteId, const FolderPtr& folder) {
        auto link = std::make_shared<QXFolderNoteModel>();
        // The link carries both the folder's own id and that of the folder around it, so a note
        // filed in a nested folder names both levels.
        link->parent_folder_id = folder->parent_folder_id;
        link->folder_id = folder->folder_id;
        link->note_id = noteId;
        link->note_type = kind.noteType;
        ASSERT_TRUE(done([&](auto finish) {
            QXFolderRequestModel::loadFolderMoveNoteModel(
                link, [finish](bool ok, const qx::Value&, auto) { finish(ok); });
        }));
    }
    static std::shared_ptr<std::atomic<bool>> removeFolder(const FolderPtr& folder) {
        return start([folder](auto finish) {
            QXFolderRequestModel::loadFolderDeleteFolderModel(
                folder, [finish](bool ok, const qx::Value&) { finish(ok); });
        });
    }
    std::size_t liveNotesOnServer() {
        std::size_t live = 0;
        for (const Kind& kind : kinds())
            live += liveOnServer(kind.noteType).size();
        return live;
    }
    static std::size_t liveNotesHere() {
        std::size_t live = 0;
        for (const Kind& kind : kinds())
            live += kind.rows().size();
        return live;
    }
    static bool refresh() {
        bool ok = folderSync();
        // The trailing ok keeps an earlier failure without skipping the remaining kinds; within
        // one kind, a failed push does skip its pull.
        for (const Kind& kind : kinds())
            ok = run(kind.push) && run(kind.pull) && ok;
        return ok;
    }
    static std::shared_ptr<std::atomic<bool>> rename(const FolderPtr& folder,
                                                     const std::string& name) {
        // Renaming a copy leaves the caller's folder with its old name, and the lambda's capture
        // keeps the copy alive.
        auto copy = std::make_shared<QXFolderModel>(*folder);
        copy->folder_name = name;
        return start([copy](auto finish) {
            QXFolderRequestModel::loadFolderRenameFolderModel(
                copy, [finish](bool ok, const qx::Value&, FolderPtr) { finish(ok); });
        });
    }
};

} // namespace
