// Renders the to-do screens' views into PNG files named <scene>@<ratio>x.png after the device
// pixel ratio of the run (QT_SCALE_FACTOR=2 gives @2x), for a person to look at.
// Usage: qx_screens_todo_gallery <output folder>
#include "TodoGallery.h"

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

std::vector<TodoGalleryScenes>& todoGalleryMakers() {
    static std::vector<TodoGalleryScenes> makers;
    return makers;
}

namespace {
void settle() {
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        qx::dispatch::MainLoop::drain();
    }
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    QXAppearance::apply();
    qx::dispatch::MainLoop::bindToCurrentThread();
    qx::dispatch::Clock::setCurrent(std::make_shared<qx::dispatch::ManualClock>());
    // A fixed today, so the pictures do not change with the day they are made on.
    const double today =
        static_cast<double>(QDateTime(QDate(2026, 1, 5), QTime(10, 0)).toMSecsSinceEpoch()) /
        1000.0;
    qx::Date::setWallClock([today] { return qx::Date(today); });

    const QString out = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "cannot create the folder %s\n", argv[1]);
        return 1;
    }
    const int ratio = int(std::lround(qApp->devicePixelRatio()));
    int failures = 0;
    for (const TodoGalleryScenes& maker : todoGalleryMakers()) {
        for (const TodoGalleryScene& scene : maker()) {
            scene.view->show();
            settle();
            if (scene.afterShow) scene.afterShow();
            settle();
            QWidget* shot = scene.shot ? scene.shot() : scene.view.get();
            const QString file = QStringLiteral("%1/%2@%3x.png").arg(out, scene.name).arg(ratio);
            if (!shot || !shot->grab().save(file)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                ++failures;
            }
            scene.view->hide();
            settle();
        }
    }
    return failures == 0 ? 0 : 1;
}
