// Renders the notes screens' views into PNG files named <scene>@<ratio>x.png after the device
// pixel ratio of the run (QT_SCALE_FACTOR=2 gives @2x), for a person to look at.
// Usage: qx_screens_notes_gallery <output folder>
#include "NotesGalleryScenes.h"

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
        static_cast<double>(QDateTime(QDate(2025, 3, 10), QTime(10, 0)).toMSecsSinceEpoch()) /
        1000.0;
    qx::Date::setWallClock([today] { return qx::Date(today); });

    const QString out = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "cannot create the folder %s\n", argv[1]);
        return 1;
    }
    const int ratio = int(std::lround(qApp->devicePixelRatio()));
    int failures = 0;
    for (const NotesGalleryScene& scene : notesGalleryScenes()) {
        QWidget* view = scene.view.get();
        view->show();
        for (int i = 0; i < 20; ++i) {
            QApplication::processEvents();
            qx::dispatch::MainLoop::drain();
        }
        const QString file = QStringLiteral("%1/%2@%3x.png").arg(out, scene.name).arg(ratio);
        if (!view->grab().save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            ++failures;
        }
        view->hide();
    }
    return failures == 0 ? 0 : 1;
}
