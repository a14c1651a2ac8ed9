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

// A shown picture of `window` with the alert it shows (a window of its own, so a grab of the
// window alone would miss it) drawn where its sheet appears: below the top, centred, over a
// light shade. A sheet wider than the window widens the picture over a `desk` colour. Drawn in
// logical pixels, so it is as sharp and as large at 2x as the window itself.
std::unique_ptr<QLabel> pictureWithSheet(QWidget* window, const QColor& desk);

} // namespace qx::gallery
