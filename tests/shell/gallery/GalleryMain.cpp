#include "shell/gallery/GalleryScene.h"

#include "platform/dispatch/MainLoop.h"
#include "platform/ui/MainLoopBridge.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace qx::gallery {
namespace {
std::vector<Scene>& scenes() {
    static std::vector<Scene> list;
    return list;
}

// Lets the window server map and paint the window (real time: this program draws for a person).
void letPaint() {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 300) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        qx::dispatch::MainLoop::drain();
    }
}
} // namespace

bool registerScene(Scene scene) {
    scenes().push_back(std::move(scene));
    return true;
}

} // namespace qx::gallery

// qx_shell_gallery <folder>: one <scene>.png per registered scene.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    qx::dispatch::MainLoop::bindToCurrentThread();
    qx::ui::MainLoopBridge::install();
    auto list = qx::gallery::scenes();
    std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.name < b.name; });
    int failures = 0;
    for (auto& scene : list) {
        QWidget* window = scene.show();
        qx::gallery::letPaint();
        const QString file = QString::fromLocal8Bit(argv[1]) + "/" + scene.name + ".png";
        if (!window || !window->grab().save(file)) {
            std::fprintf(stderr, "scene %s: nothing to grab\n", qPrintable(scene.name));
            ++failures;
        }
        if (scene.cleanup) scene.cleanup();
        qx::gallery::letPaint();
    }
    std::printf("%zu pictures\n", list.size());
    return failures == 0 ? 0 : 1;
}
