#pragma once
#include "platform/foundation/Value.h"
#include "platform/runtime/ClassInfo.h"
#include "storage/orm/DBWhere.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One search request of DBHelper::searchWithParams.
struct DBQueryParams {
    // Comma-separated columns, used when columnArray is empty.
    std::string columns;
    std::vector<std::string> columnArray;
    // The table; when blank, the class's getTableName.
    std::string tableName;
    // A condition as SQL text (with its arguments) or as a map (which wins when non-empty).
    DBWhere where;
    qx::Dictionary whereDic;
    std::string groupBy;
    std::string orderBy;
    std::int64_t offset = 0;
    std::int64_t count = 0;
    const qx::runtime::ClassInfo* toClass = nullptr;
    // When set the search runs asynchronously and the callback receives the list.
    std::function<void(const qx::Array&)> callback;
};
