/*
 * Finds the stored rows that a script means by a name. An exact name matches, and so does a longer
 * one that continues after a space. Where several rows fit, a fixed sort order makes the folder
 * and recycle lookups repeatable.
 */
#include "DriverLookup.h"

#include "model/QXCommonModel.h"
#include "model/QXFolderModel.h"
#include "model/QXRecycleModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoModel.h"

#include <cstdint>

namespace DriverLookup {

// For "Plan" the first 5 characters are compared with "Plan ", so "Plan B" matches and "Planet"
// does not. Unlike LIKE, substr gives "%" and "_" in a name no special meaning.
DBWhere byName(const std::string& column, const std::string& name) {
    return DBWhere("ifnull(delete_at, 0) = 0 and (" + column + " = ? or substr(" + column +
                       ", 1, ?) = ?)",
                   {qx::Value(name), qx::Value(static_cast<std::int64_t>(name.size() + 1)),
                    qx::Value(name + " ")});
}

// The first half of the pair is the type name that a folder move stores in its link.
std::optional<std::pair<std::string, std::string>> anyNote(const std::string& name) {
    if (auto found = note<QXCommonModel>(name))
        return std::make_pair(std::string("common_note"), found->note_id);
    if (auto found = note<QXTodoModel>(name))
        return std::make_pair(std::string("todo_note"), found->note_id);
    if (auto found = note<QXTimelineModel>(name))
        return std::make_pair(std::string("timeline_note"), found->note_id);
    return std::nullopt;
}

std::shared_ptr<QXFolderModel> folder(const std::string& name) {
    // Asked first so that "Work" is not lost to a "Work 2" with a lower folder_id.
    auto exact = QXFolderModel::searchSingleWithWhere(
        DBWhere("ifnull(delete_at, 0) = 0 and folder_name = ?", {qx::Value(name)}), "folder_id");
    return exact ? exact
                 : QXFolderModel::searchSingleWithWhere(byName("folder_name", name), "folder_id");
}

std::shared_ptr<QXRecycleModel> recycled(const std::string& name) {
    // byName() would not do here, as it drops rows that have a deletion time. Among equal names
    // the latest deleted wins.
    return QXRecycleModel::searchSingleWithWhere(
        DBWhere("title = ? or substr(title, 1, ?) = ?",
                {qx::Value(name), qx::Value(static_cast<std::int64_t>(name.size() + 1)),
                 qx::Value(name + " ")}),
        "delete_at desc, note_id");
}

} // namespace DriverLookup
