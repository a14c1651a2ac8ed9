#pragma once
#include "model/QXNoteDatabase.h"
#include "storage/orm/DBRecord.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A folder or sub-folder: "folder_<user id>", keyed by folder_id. `folderArray` (the
// sub-folders the folder screens fill in) is not a column.
class QXFolderModel : public DBRecord<QXFolderModel> {
    QX_OBJECT(QXFolderModel, qx::Object)
public:
    std::string parent_folder_id;
    std::string parent_folder_name;
    std::int64_t parent_folder_create_at = 0;
    std::string parent_folder_icon;
    std::string folder_id;
    std::string folder_name;
    std::string folder_icon;
    std::int64_t folder_create_at = 0;
    std::vector<std::shared_ptr<QXFolderModel>> folderArray;
    std::string expand;
    signed char isLocal = 0;
    signed char isUpdate = 0;
    // The changes of the record stored on this device, counted (QXChangeCount): a request
    // carries the count it sent, and its answer settles only while the row still holds it.
    std::int64_t change_count = 0;
    // The count of a change the server refused for good (0: none): the push leaves the row
    // alone while it still holds that change.
    std::int64_t refused_count = 0;
    std::int64_t disband_at = 0;
    std::int64_t delete_at = 0;

    static std::shared_ptr<DBHelper> getUsingDBHelper() {
        return QXNoteDatabase::getUsingDBHelper();
    }
    static std::string getTableName() { return QXNoteDatabase::perUserTableName("folder_%@"); }
    static std::vector<std::string> getPrimaryKeyUnionArray() { return {"folder_id"}; }
    static void initialize() { removePropertyWithColumnNameArray({"folderArray"}); }

    std::shared_ptr<QXFolderModel> copy() const { return std::make_shared<QXFolderModel>(*this); }
    std::shared_ptr<QXFolderModel> mutableCopy() const { return copy(); }
};
