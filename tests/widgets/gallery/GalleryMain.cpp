// Renders every shared widget and a sample constraint layout into PNG files, with a JSON file
// of facts (rectangles, fonts, whether every text fits) for the pixel test.
// Usage: qx_widgets_gallery <output folder>; the pictures are named <scene>@<ratio>x.png after
// the device pixel ratio of the run (QT_SCALE_FACTOR=2 gives @2x).
#include "GalleryScenes.h"
#include "widgets/QXAppearance.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainLoop.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>

#include <cmath>
#include <cstdio>

namespace {

// Stored as [x, y, width, height], so QRect(8, 60, 120, 232) becomes [8, 60, 120, 232].
QJsonArray rectJson(const QRect& r) {
    return {r.x(), r.y(), r.width(), r.height()};
}

// Every label and button in the view whose text is wider than the room it has.
QJsonArray clippedTexts(QWidget* view) {
    QJsonArray clipped;
    auto check = [&](QWidget* w, const QString& text, int room) {
        // horizontalAdvance() measures the text as one line, so a text with a line break would
        // seem too wide and is passed over. Hidden widgets are passed over too, which means the
        // view must still be shown when this runs.
        if (text.isEmpty() || !w->isVisible() || text.contains('\n')) return;
        if (w->fontMetrics().horizontalAdvance(text) > room) clipped.append(text);
    };
    for (auto* label : view->findChildren<QLabel*>())
        if (!label->wordWrap()) check(label, label->text(), label->contentsRect().width());
    for (auto* button : view->findChildren<QAbstractButton*>())
        check(button, button->text(), button->width() - 4);
    return clipped;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    QXAppearance::apply(); // as the program looks
    qx::dispatch::MainLoop::bindToCurrentThread();
    // Installed before any scene is built, so that whatever reads this clock stands still except
    // in advance(), and a picture does not depend on how fast the machine is.
    auto clock = std::make_shared<qx::dispatch::ManualClock>();
    qx::dispatch::Clock::setCurrent(clock);
    auto settle = [] {
        // One round may queue work for the next, hence the loop. It ends when drain() returns 0,
        // and after 1000 rounds at the latest, so blocks that keep queueing themselves cannot hang
        // the run.
        for (int round = 0; round < 1000; ++round) {
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
            if (qx::dispatch::MainLoop::drain() == 0) break;
        }
    };
    auto advance = [&](int ms) {
        settle();
        // Small steps let a timer started by another timer fire within the same span: 120 ms goes
        // as 50, 50 and 20, with a settle after each.
        for (int done = 0; done < ms; done += 50) {
            clock->advance(std::chrono::milliseconds(std::min(50, ms - done)));
            settle();
        }
    };

    const QString out = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "cannot create the folder %s\n", argv[1]);
        return 1;
    }
    const int ratio = int(std::lround(qApp->devicePixelRatio()));
    GalleryScenes builder(settle, advance);
    QJsonObject facts;
    int failures = 0, pictures = 0;
    builder.build([&](GalleryScene& scene) {
        settle();
        ++pictures;
        QPixmap picture = scene.view->grab();
        // grab() paints only the view and its children. A sheet is a window of its own, so it is
        // painted on top afterwards, at its distance on the screen from the view's top-left
        // corner.
        if (!scene.windowsOver.empty()) {
            QPainter painter(&picture);
            const QPoint origin = scene.view->mapToGlobal(QPoint(0, 0));
            for (QWidget* over : scene.windowsOver)
                painter.drawPixmap(over->mapToGlobal(QPoint(0, 0)) - origin, over->grab());
        }
        const QString file = QStringLiteral("%1/%2@%3x.png").arg(out, scene.name).arg(ratio);
        // A picture that cannot be written is counted and the remaining scenes still run; the
        // count turns the exit code into 1 at the end.
        if (!picture.toImage().save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            ++failures;
        }
        QJsonObject fact;
        // In logical pixels: at a ratio of 2, a view of 560 by 360 gives a picture of 1120 by 720.
        fact["size"] = QJsonArray{scene.view->width(), scene.view->height()};
        fact["pixelRatio"] = picture.devicePixelRatio();
        QJsonObject rects, expected;
        for (const auto& [key, r] : scene.rects)
            rects[key] = rectJson(r);
        for (const auto& [key, r] : scene.expectedRects)
            expected[key] = rectJson(r);
        fact["rects"] = rects;
        fact["expectedRects"] = expected;
        fact["clippedTexts"] = clippedTexts(scene.view);
        facts[scene.name] = fact;
    });
    QJsonObject root;
    root["scenes"] = facts;
    root["defaultFont"] = QFontInfo(QApplication::font()).family();
    QFile json(QStringLiteral("%1/facts@%2x.json").arg(out).arg(ratio));
    if (!json.open(QIODevice::WriteOnly) || json.write(QJsonDocument(root).toJson()) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(json.fileName()));
        return 1;
    }
    std::printf("gallery: %d pictures at %dx in %s\n", pictures, ratio, argv[1]);
    qx::dispatch::Clock::setCurrent(nullptr);
    return failures ? 1 : 0;
}
