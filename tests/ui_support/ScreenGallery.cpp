/*
 * Turns batches of scenes into PNG files, one per scene, at a fixed time of day. The application,
 * the main loop binding and the clocks are set up before the first maker runs, since makers build
 * widgets that may need them. A scene then passes through show, settle, optional hook, settle,
 * grab and hide. A picture that fails is counted and the run goes on; the count decides the exit
 * code.
 */
#include "ui_support/ScreenGallery.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Date.h"
#include "widgets/QXAppearance.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QPixmap>

#include <cmath>
#include <cstdio>

namespace {

// Alternates the two queues, because a Qt event may queue a main-loop block and that block may
// post further Qt events; a single pass could leave work behind.
void settle() {
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        qx::dispatch::MainLoop::drain();
    }
}

// Draws one scene; false when its picture could not be written.
bool render(const ScreenGalleryScene& scene, const QString& out, int ratio) {
    scene.view->show();
    settle();
    if (scene.afterShow) scene.afterShow();
    settle();
    QWidget* shot = scene.shot ? scene.shot() : scene.view.get();
    const QString file = QStringLiteral("%1/%2@%3x.png").arg(out, scene.name).arg(ratio);
    // A null widget from the scene's own callback counts as a failed picture too.
    const bool written = shot && shot->grab().save(file);
    if (!written) std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    scene.view->hide();
    settle();
    return written;
}

} // namespace

std::shared_ptr<qx::dispatch::ManualClock> fixScreenGalleryDay(const QDate& today) {
    auto clock = std::make_shared<qx::dispatch::ManualClock>();
    qx::dispatch::Clock::setCurrent(clock);
    const double now =
        static_cast<double>(QDateTime(today, QTime(10, 0)).toMSecsSinceEpoch()) / 1000.0;
    qx::Date::setWallClock([now] { return qx::Date(now); });
    return clock;
}

int runScreenGallery(int argc, char** argv, const QDate& today,
                     const std::vector<ScreenGalleryMaker>& makers) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    QXAppearance::apply();
    qx::dispatch::MainLoop::bindToCurrentThread();
    fixScreenGalleryDay(today);

    const QString out = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "cannot create the folder %s\n", argv[1]);
        return 1;
    }
    const int ratio = int(std::lround(qApp->devicePixelRatio()));
    int failures = 0;
    for (const ScreenGalleryMaker& maker : makers)
        for (const ScreenGalleryScene& scene : maker())
            if (!render(scene, out, ratio)) ++failures;
    return failures == 0 ? 0 : 1;
}
