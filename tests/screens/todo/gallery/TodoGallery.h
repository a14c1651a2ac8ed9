#pragma once
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

// One picture of the gallery: `view` is shown, the events settle, then `shot` (the view itself
// when empty) is grabbed into <name>@<ratio>x.png.
struct TodoGalleryScene {
    QString name;
    std::shared_ptr<QWidget> view;
    std::function<QWidget*()> shot;
    // Runs after the view is shown (opens a pop-over, ...); may be empty.
    std::function<void()> afterShow;
};

using TodoGalleryScenes = std::function<std::vector<TodoGalleryScene>()>;

// Each scenes file registers its maker with a static TodoGalleryRegistration.
std::vector<TodoGalleryScenes>& todoGalleryMakers();
struct TodoGalleryRegistration {
    explicit TodoGalleryRegistration(TodoGalleryScenes maker) {
        todoGalleryMakers().push_back(std::move(maker));
    }
};
