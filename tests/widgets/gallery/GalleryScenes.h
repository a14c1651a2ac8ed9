#pragma once
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace qx::ui {
class Alert;
}

// One picture of the gallery: the widget to grab and the facts the pixel test checks.
struct GalleryScene {
    GalleryScene(QString sceneName, QWidget* sceneView)
        : name(std::move(sceneName)), view(sceneView) {}
    QString name;
    QWidget* view = nullptr;                // grabbed as it is shown
    std::map<QString, QRect> rects;         // places in the picture (logical pixels)
    std::map<QString, QRect> expectedRects; // where constraints should have put them
    // Windows of their own shown over `view` (a sheet), drawn over it where they stand.
    std::vector<QWidget*> windowsOver;
};

// Builds the scenes; `settle` runs queued main-queue blocks and Qt events, `advance` moves the
// gallery's manual clock. The owner keeps the returned widgets alive while grabbing.
class GalleryScenes {
public:
    GalleryScenes(std::function<void()> settle, std::function<void(int ms)> advance)
        : settle_(std::move(settle)), advance_(std::move(advance)) {}
    // Makes the scenes one after the other and hands each to `take` as soon as it is ready
    // (before later scenes move the clock on).
    void build(const std::function<void(GalleryScene&)>& take);

private:
    QWidget* hostWindow(const QString& title);
    GalleryScene toast();
    GalleryScene toastOverSheet();
    GalleryScene hud();
    GalleryScene prompt();
    GalleryScene nameEntry();
    GalleryScene countDown();
    GalleryScene textInputs();
    GalleryScene popMenu();
    GalleryScene pageNumber();
    GalleryScene scrollView();
    GalleryScene themeChooser();
    GalleryScene buttons();
    GalleryScene cjkText();
    GalleryScene layout();

    std::function<void()> settle_;
    std::function<void(int)> advance_;
    std::vector<std::unique_ptr<QObject>> keep_;
    std::shared_ptr<qx::ui::Alert> alert_;
};
