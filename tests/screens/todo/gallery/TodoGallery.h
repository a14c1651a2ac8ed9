#pragma once
#include "ui_support/ScreenGallery.h"

#include <vector>

using TodoGalleryScene = ScreenGalleryScene;
using TodoGalleryScenes = ScreenGalleryMaker;

// Each scenes file registers its maker with a static TodoGalleryRegistration.
std::vector<TodoGalleryScenes>& todoGalleryMakers();
struct TodoGalleryRegistration {
    explicit TodoGalleryRegistration(TodoGalleryScenes maker) {
        todoGalleryMakers().push_back(std::move(maker));
    }
};
