#pragma once
#include <QColor>
#include <QString>

#include <functional>
#include <memory>

class QLabel;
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

// A shown picture of `window` with the alert sheet it shows (a window of its own, so a grab of
// the window alone would miss it), taken from the screen as a person sees it: the sheet hung
// from the window's top, the page dimmed. The `desk` colour shows where the screen shows
// nothing (beyond the window's rounded corners).
std::unique_ptr<QLabel> pictureWithSheet(QWidget* window, const QColor& desk);

} // namespace qx::gallery
