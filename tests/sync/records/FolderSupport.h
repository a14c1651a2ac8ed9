#pragma once
#include "model/QXFolderModel.h"

#include <memory>
#include <string>

namespace qx::test {

// A folder as the folder screens make one (not yet stored or sent), inside `parent` when given.
inline std::shared_ptr<QXFolderModel>
newFolder(const std::string& name, const std::shared_ptr<QXFolderModel>& parent = nullptr) {
    auto folder = std::make_shared<QXFolderModel>();
    folder->folder_name = name;
    folder->folder_icon = "icon1";
    folder->folder_create_at = 1;
    if (parent) {
        folder->parent_folder_id = parent->folder_id;
        folder->parent_folder_name = parent->folder_name;
    }
    return folder;
}

} // namespace qx::test
