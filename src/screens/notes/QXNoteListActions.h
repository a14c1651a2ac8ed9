#pragma once
#include "screens/notes/QXNoteListRow.h"

#include <functional>
#include <optional>
#include <string>

struct QXNoteListFolder {
    std::string parent_folder_id;
    std::string folder_id;
    std::string folder_name;
};

// The requests a note list column makes, for one kind of note. Every operation names the note
// by id and applies only its own change to the note as stored now (a pulled version is never
// overwritten with an older copy); a note no longer stored answers (false, none) without a
// request. Completions run once, on the main queue.
class QXNoteListActions {
public:
    using RowBlock = std::function<void(bool ok, std::optional<QXNoteListRow> row)>;
    using DoneBlock = std::function<void(bool ok)>;
    virtual ~QXNoteListActions() = default;

    virtual void rename(const std::string& noteId, const std::string& title, RowBlock done) = 0;
    virtual void setTheme(const std::string& noteId, const std::string& theme, RowBlock done) = 0;
    virtual void setPinned(const std::string& noteId, bool pinned, RowBlock done) = 0;
    virtual void togglePrivacy(const std::string& noteId, RowBlock done) = 0;
    virtual void makeTeam(const std::string& noteId, RowBlock done) = 0;
    virtual void endTeam(const std::string& noteId, RowBlock done) = 0;
    virtual void copyTeamCode(const std::string& noteId) = 0;
    virtual void resetTeamCode(const std::string& noteId) = 0;
    // Deletes the note, or leaves it for a team member.
    virtual void remove(const std::string& noteId, DoneBlock done) = 0;
    virtual void moveToFolder(const std::string& noteId, const QXNoteListFolder& folder,
                              DoneBlock done) = 0;
    // Makes a new note of the kind named `title` and answers its row at once: the note is stored
    // under a temporary id, pending (`isLocal`), before its create leaves, filed into `folder`
    // when one is given (the link stored with it, sent once the note has its server id). None:
    // nothing was stored. `answered` runs once the create's answer (or its failure) has been
    // taken in, with the row as stored then: under the server id once re-keyed, else still
    // local (the next push creates it).
    virtual std::optional<QXNoteListRow> create(const std::string& title,
                                                const std::optional<QXNoteListFolder>& folder,
                                                RowBlock answered) = 0;
    // The note's row as stored now; none when it is not stored (or marked deleted).
    virtual std::optional<QXNoteListRow> storedRow(const std::string& noteId) = 0;
    // The live pinned notes of the kind: where an unpinned or new note goes.
    virtual int pinnedCount() = 0;
};
