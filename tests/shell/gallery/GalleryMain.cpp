#include "shell/gallery/GalleryScene.h"

#include "model/QXProjectConfigTools.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/MainLoopBridge.h"
#include "screens/QXScreenLibraries.h"
#include "screens/interfaces/QXScreenRegistry.h"
#include "support/TempHome.h"
#include "ui_support/ScreenGallery.h"
#include "widgets/QXAppearance.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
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

std::unique_ptr<QLabel> pictureWithSheet(QWidget* window, const QColor& desk) {
    // The sheet is a window of its own over `window`, and the page is dimmed under it: what the
    // screen shows there is the picture.
    letPaint();
    const QRect area = window->frameGeometry().adjusted(-10, -10, 10, 10);
    QPixmap shot = window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    QPixmap picture(shot.size());
    picture.setDevicePixelRatio(shot.devicePixelRatio());
    picture.fill(desk);
    QPainter painter(&picture);
    painter.drawPixmap(0, 0, shot);
    painter.end();
    auto label = std::make_unique<QLabel>();
    label->setPixmap(picture);
    label->resize(picture.deviceIndependentSize().toSize());
    label->show();
    return label;
}

} // namespace qx::gallery

// qx_shell_gallery <folder>: one <scene>@<ratio>x.png per registered scene.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    // The run's own HOME: nothing of the user's is read or written.
    qx::test::TempHome home;
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    qx::dispatch::MainLoop::bindToCurrentThread();
    qx::ui::MainLoopBridge::install();
    QXAppearance::apply(); // as the program looks
    const auto clock = fixScreenGalleryDay(qx::gallery::kGalleryDay);
    // As the program after a sign-in: the note themes and every screen library as at launch,
    // an account with notes.
    QXRegisterScreenLibraries(QXScreenRegistry::shared());
    if (!QXProjectConfigTools::configTools()->loadThemeResource() ||
        !qx::gallery::seedSignedInAccount()) {
        std::fprintf(stderr, "cannot load the note themes or store the gallery's account\n");
        return 1;
    }
    auto list = qx::gallery::scenes();
    std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.name < b.name; });
    // One run per device pixel ratio (QT_SCALE_FACTOR=2 gives @2x).
    const int ratio = int(std::lround(qApp->devicePixelRatio()));
    int failures = 0;
    for (auto& scene : list) {
        QWidget* window = scene.show();
        qx::gallery::letPaint();
        const QString file = QStringLiteral("%1/%2@%3x.png")
                                 .arg(QString::fromLocal8Bit(argv[1]), scene.name)
                                 .arg(ratio);
        if (!window || !window->grab().save(file)) {
            std::fprintf(stderr, "scene %s: nothing to grab\n", qPrintable(scene.name));
            ++failures;
        }
        if (scene.cleanup) scene.cleanup();
        qx::gallery::letPaint();
        // Each scene's presses come well apart (the settings button ignores a quick second).
        clock->advance(std::chrono::minutes(1));
    }
    std::printf("%zu pictures\n", list.size());
    return failures == 0 ? 0 : 1;
}
