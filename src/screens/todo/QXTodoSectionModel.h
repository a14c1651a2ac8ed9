#pragma once
#include "model/QXTodoChunksModel.h"

#include <memory>
#include <string>
#include <vector>

// One group of the to-do content view: its title ("待完成" or "已完成") and its items in the
// order of the group's query.
struct QXTodoSectionModel {
    std::string title;
    std::vector<std::shared_ptr<QXTodoChunksModel>> subTaskArray;
};
