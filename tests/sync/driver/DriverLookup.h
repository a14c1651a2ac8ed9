#pragma once
#include "storage/orm/DBQueryParams.h"

#include <memory>
#include <optional>
#include <string>

class QXFolderModel;
class QXRecycleModel;

// How the driver finds the records a script names. A name is a whole title (folder name) or its
// first word, the key a simulation gives a record for its life ("n3" names "n3 t17", and the
// same note after it was renamed "n3 t20"). Only live rows are found; an exact title wins over
// a key, then the oldest row.
namespace DriverLookup {

// The where-clause of rows whose `column` is `name` or starts with `name` and a blank.
DBWhere byName(const std::string& column, const std::string& name);

// The live note of the record class named `name`, if any.
template <class Note> std::shared_ptr<Note> note(const std::string& name) {
    auto exact = Note::searchSingleWithWhere(
        DBWhere("ifnull(delete_at, 0) = 0 and title = ?", {qx::Value(name)}), "create_at, note_id");
    return exact ? exact : Note::searchSingleWithWhere(byName("title", name), "create_at, note_id");
}

// The live item of note `noteId` whose text starts with the word `name`, oldest first (a
// conflict copy stands after its original).
template <class Item>
std::shared_ptr<Item> item(const std::string& noteId, const std::string& name) {
    return Item::searchSingleWithWhere(
        DBWhere(
            "note_id = ? and ifnull(delete_at, 0) = 0 and (content like ? or content like ?)",
            {qx::Value(noteId), qx::Value("%\"" + name + " %"), qx::Value("%\"" + name + "\"%")}),
        "create_at, chunk_id");
}

// The kind ("common_note", ...) and id of the live note named `name`.
std::optional<std::pair<std::string, std::string>> anyNote(const std::string& name);
std::shared_ptr<QXFolderModel> folder(const std::string& name);
// The recycle bin's record of the note named `name`, newest deletion first.
std::shared_ptr<QXRecycleModel> recycled(const std::string& name);

} // namespace DriverLookup
