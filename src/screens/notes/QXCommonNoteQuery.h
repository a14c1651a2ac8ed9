#pragma once
#include "model/QXCommonModel.h"
#include "screens/notes/QXNoteListActions.h"
#include "screens/notes/QXNoteListRow.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the common notes screen reads from the local tables: the rows of its list (all live
// notes, or those filed in a folder and its sub-folders) and the one note it opens. The rows
// are read without the bodies (a list of 10,000 notes parses no JSON) and with no more of the
// text than an untitled note's name needs (its first 11 characters); only an untitled note
// without text has its body read, to tell "[图]" from "空便签".
class QXCommonNoteQuery {
public:
    // Live notes, pinned first (newest pin first), then by update and creation, newest first;
    // the first `limit` of them when a limit is given (an index in that order makes a first
    // page cheap however many notes there are).
    static std::vector<QXNoteListRow> allRows(int limit = 0);
    // Live notes filed in the folder: a sub-folder's own, or a top-level folder's together with
    // those of its sub-folders; ordered by pin time, then update time, newest first.
    static std::vector<QXNoteListRow> folderRows(const QXNoteListFolder& folder);
    // The rows of the filter (none or an empty one: all notes).
    static std::vector<QXNoteListRow> rows(const std::optional<QXNoteListFolder>& folder);
    // The live note as stored now, with its body; null when it is deleted or unknown.
    static std::shared_ptr<QXCommonModel> storedNote(const std::string& noteId);
    // Whether the filter names a folder.
    static bool isFolder(const std::optional<QXNoteListFolder>& folder) {
        return folder && (!folder->folder_id.empty() || !folder->parent_folder_id.empty());
    }
};
