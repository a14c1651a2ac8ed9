// The folder edits of the driver (make, rename, disband, delete a folder, move a note into one
// or out of its folder) and the restore of a note from the local recycle bin, as the folder and
// recycle screens do them.
#include "DriverEdits.h"
#include "DriverLookup.h"

#include "model/QXFolderModel.h"
#include "model/QXFolderNoteModel.h"
#include "model/QXRecycleModel.h"
#include "screens/account/QXRecycleRecords.h"
#include "sync/QXFolderRequestModel.h"

bool DriverEdits::folderEdit(const DriverEdit& edit, std::string& outcome, std::string& error) {
    using Op = DriverEdit::Op;
    auto pending = [](bool ok, const auto& record) {
        return ok && !record.isLocal && !record.isUpdate ? "ok" : "pending";
    };
    if (edit.op == Op::Restore) {
        auto record = DriverLookup::recycled(edit.name);
        if (!record) return missing(edit, "recycled note \"" + edit.name + "\"", error);
        // The recycle screen's restore: local only, the next push sends the note.
        outcome = QXRecycleRecords::restore(record->note_id) ? "ok" : "failed";
        return true;
    }
    if (edit.op == Op::Folder || edit.op == Op::MakeFolder) {
        auto folder = std::make_shared<QXFolderModel>();
        folder->folder_name = edit.op == Op::Folder ? edit.name : edit.text;
        if (!edit.target.empty() && edit.target != "-") {
            auto parent = DriverLookup::folder(edit.target);
            if (!parent) return missing(edit, "folder \"" + edit.target + "\"", error);
            folder->parent_folder_id = parent->folder_id;
            folder->parent_folder_name = parent->folder_name;
        }
        auto done = expect();
        QXFolderRequestModel::loadFolderCreateFolderModel(folder, handler(done));
        outcome = pending(settle(done), *folder);
        return true;
    }
    if (edit.op == Op::Move) {
        auto note = DriverLookup::anyNote(edit.name);
        if (!note) return missing(edit, "note \"" + edit.name + "\"", error);
        // "-": out of its folder (an empty folder id).
        auto folder = edit.target == "-" ? std::make_shared<QXFolderModel>()
                                         : DriverLookup::folder(edit.target);
        if (!folder) return missing(edit, "folder \"" + edit.target + "\"", error);
        auto link = std::make_shared<QXFolderNoteModel>();
        link->note_id = note->second;
        link->note_type = note->first;
        link->folder_id = folder->folder_id;
        link->parent_folder_id = folder->parent_folder_id;
        auto done = expect();
        QXFolderRequestModel::loadFolderMoveNoteModel(link, handler(done));
        const bool ok = settle(done);
        // Heard only when the stored link is clean and holds the target: the link sent is
        // marked pending before it leaves, and an answer may find a newer link stored.
        auto stored = QXFolderNoteModel::searchSingleWithWhere(
            DBWhere("note_id = ?", {qx::Value(link->note_id)}));
        // A move out that the server took leaves no link.
        if (ok && !stored && link->folder_id.empty())
            outcome = "ok";
        else
            outcome = ok && stored && stored->folder_id == link->folder_id ? pending(ok, *stored)
                                                                           : "pending";
        return true;
    }
    auto folder = DriverLookup::folder(edit.name);
    if (!folder) return missing(edit, "folder \"" + edit.name + "\"", error);
    saw(edit, folder->folder_name);
    auto done = expect();
    if (edit.op == Op::RenameFolder) {
        // The folder screen renames a copy: the stored row changes only through the table.
        auto renamed = folder->copy();
        renamed->folder_name = edit.text;
        QXFolderRequestModel::loadFolderRenameFolderModel(renamed, handler(done));
        outcome = pending(settle(done), *renamed);
    } else if (edit.op == Op::DisbandFolder) {
        QXFolderRequestModel::loadFolderDisbandFolderModel(folder, handler(done));
        outcome = settle(done) ? "ok" : "failed";
    } else {
        QXFolderRequestModel::loadFolderDeleteFolderModel(folder, handler(done));
        outcome = settle(done) ? "ok" : "failed";
    }
    return true;
}
