#pragma once
#include <QString>

#include <functional>

class QWidget;

namespace qx::gallery {

// One picture of the gallery: `show` builds and shows what is to be photographed and answers
// the window to grab; `cleanup` (optional) tears it down after the picture was taken.
struct Scene {
    QString name;
    std::function<QWidget*()> show;
    std::function<void()> cleanup;
};

// Registers a scene at start-up: `static const bool r = registerScene({...});` in a Scenes*.cpp.
bool registerScene(Scene scene);

} // namespace qx::gallery
