#pragma once
#include "model/QXFolderModel.h"

#include <cstdint>
#include <memory>
#include <vector>

// The folder outline's data: the standing folders of the signed-in user, two levels deep.
class QXFolderTree {
public:
    using FolderPtr = std::shared_ptr<QXFolderModel>;

    // Most rows the folder table may hold (deleted and disbanded ones count) before adding
    // is refused.
    static constexpr std::int64_t kFolderLimit = 300;
    static constexpr int kRowHeight = 30, kHeaderHeight = 70;

    // Top-level folders newest first, each with its standing sub-folders (newest first) in
    // folderArray; one query, grouped in memory. A folder with a null or empty parent is
    // top-level; a sub-folder whose parent does not stand is left out.
    static std::vector<FolderPtr> load();
    // The folder with this id as stored now, or null.
    static FolderPtr find(const std::string& folderId);
    // Every row of the folder table.
    static std::int64_t rowCount();
    // The outline's height for n rows: the key window's height once 30 n - 30 exceeds it,
    // else 30 n + 70.
    static int preferredHeight(std::int64_t rows, int keyWindowHeight);
};
