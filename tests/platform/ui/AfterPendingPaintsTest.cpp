/*
 * Checks when work handed to runAfterPendingPaints runs compared with repaints, queued calls and
 * windows that never get a frame, and how Images keeps the icons it has read. The ordering tests
 * write paints and callbacks into one log and turn Qt's event loop by hand, so the log's order is
 * the result. They need a running QApplication. The test of the time limit also replaces the
 * current clock, which is shared state and has to be put back.
 */
#include "platform/ui/AfterPendingPaints.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Images.h"
#include "platform/ui/MainLoopBridge.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qx::ui;

namespace {

// Notes each paint of the widget it watches.
class PaintLog : public QObject {
public:
    // The log is held by reference and must outlive this object.
    PaintLog(QWidget* widget, std::vector<std::string>& log) : log_(log) {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) log_.push_back("paint");
        // False passes the event on, so watching a widget does not stop it from painting.
        return false;
    }

private:
    std::vector<std::string>& log_;
};

} // namespace

TEST(AfterPendingPaints, RunsAfterTheRepaintAlreadyAskedForAndOrdinaryEventsBeforeIt) {
    QWidget window;
    window.resize(120, 80);
    window.show();
    // Lets the window show and paint before the log is attached, so the first frame does not count
    // as the repaint under test.
    QApplication::processEvents();
    std::vector<std::string> log;
    PaintLog paints(&window, log);

    window.update();
    runAfterPendingPaints([&] { log.push_back("after paints"); });
    // Posted after update() and after the first piece of work, yet expected in the log before
    // both: ordinary events go ahead of the repaint, and the work comes behind it. The two pieces
    // of work keep the order in which they were handed in.
    QMetaObject::invokeMethod(
        qApp, [&] { log.push_back("queued call"); }, Qt::QueuedConnection);
    runAfterPendingPaints([&] { log.push_back("after paints, second"); });
    EXPECT_TRUE(log.empty()) << "nothing runs before the loop turns";
    QApplication::processEvents();
    QApplication::processEvents();

    const std::vector<std::string> expected = {"queued call", "paint", "after paints",
                                               "after paints, second"};
    EXPECT_EQ(log, expected);
}

TEST(AfterPendingPaints, WaitsForANewWindowsFirstFrame) {
    // A new window's first frame comes with the platform's expose, after the events posted
    // meanwhile: the work waits for it all the same.
    std::vector<std::string> log;
    QWidget window;
    window.resize(120, 80);
    PaintLog paints(&window, log);
    window.show();
    runAfterPendingPaints([&] { log.push_back("after paints"); });
    QMetaObject::invokeMethod(
        qApp, [&] { log.push_back("queued call"); }, Qt::QueuedConnection);
    runAfterPendingPaints([&] { log.push_back("after paints, second"); });
    // How many turns the expose takes depends on the platform, so the loop goes on until four
    // entries are there, with a limit so that a missing one cannot hang the test.
    for (int turn = 0; turn < 20 && log.size() < 4; ++turn)
        QApplication::processEvents();

    // A window may paint more than once, so extra entries are allowed and the first four compared.
    // With fewer than four, begin() + 4 would pass the end.
    ASSERT_GE(log.size(), 4u);
    const std::vector<std::string> expected = {"queued call", "paint", "after paints",
                                               "after paints, second"};
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 4), expected);
}

TEST(AfterPendingPaints, AWindowNeverExposedHoldsTheWorkOnlyForAWhile) {
    // This clock moves only by advance(), so the wait cannot run out by itself on a slow machine.
    auto clock = std::make_shared<qx::dispatch::ManualClock>();
    qx::dispatch::Clock::setCurrent(clock);
    qx::ui::MainLoopBridge::install();
    bool ran = false;
    {
        // Shown, but never put on the screen: the platform never exposes it.
        QWidget window;
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.resize(120, 80);
        window.show();
        // Makes sure the platform really left the window unexposed; otherwise the work would be
        // free to run and the next check would say nothing.
        ASSERT_FALSE(window.windowHandle() && window.windowHandle()->isExposed());
        runAfterPendingPaints([&] { ran = true; });
        for (int turn = 0; turn < 5; ++turn)
            QApplication::processEvents();
        EXPECT_FALSE(ran) << "the work waits for the frame";
        // Five turns without moving the clock did not release the work. One second on the clock
        // has to be enough.
        clock->advance(std::chrono::seconds(1));
        for (int turn = 0; turn < 5 && !ran; ++turn)
            QApplication::processEvents();
        EXPECT_TRUE(ran) << "and runs once the wait is over";
    }
    // A window hidden before its expose lets the work go at once.
    ran = false;
    {
        QWidget window;
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.show();
        runAfterPendingPaints([&] { ran = true; });
        QApplication::processEvents();
        EXPECT_FALSE(ran);
        // The clock is not advanced in this block, so hiding the window is what releases the work,
        // not the time limit.
        window.hide();
        for (int turn = 0; turn < 5 && !ran; ++turn)
            QApplication::processEvents();
        EXPECT_TRUE(ran);
    }
    // Undone in reverse order of the setup, so later tests find the usual clock.
    qx::ui::MainLoopBridge::uninstall();
    qx::dispatch::Clock::setCurrent(nullptr);
}

TEST(AfterPendingPaints, EmptyWorkIsIgnored) {
    // Calling an empty std::function throws, so the work has to be dropped and not kept for the
    // next turn.
    runAfterPendingPaints({});
    QApplication::processEvents();
}

TEST(Images, IconsAreReadOnceAndAgainAfterTheFolderChanges) {
    QTemporaryDir first, second;
    QImage red(8, 8, QImage::Format_ARGB32);
    red.fill(Qt::red);
    QImage blue(8, 8, QImage::Format_ARGB32);
    blue.fill(Qt::blue);
    ASSERT_TRUE(red.save(first.filePath("mark.png")));
    ASSERT_TRUE(blue.save(second.filePath("mark.png")));
    // The pictures are filled with one colour, so the middle pixel stands for the whole icon.
    auto colourOf = [](const QIcon& icon) {
        return icon.pixmap(QSize(8, 8)).toImage().pixelColor(4, 4);
    };

    Images::setSearchDirectory(first.path().toStdString());
    const QIcon once = Images::iconNamed("mark");
    // The file changing on disk does not change the icon already read...
    ASSERT_TRUE(blue.save(first.filePath("mark.png")));
    const QIcon again = Images::iconNamed("mark");
    // Icons that share their data have the same cache key, so equal keys show that the file was
    // not read again.
    EXPECT_EQ(once.cacheKey(), again.cacheKey());
    EXPECT_EQ(colourOf(again), QColor(Qt::red));
    // ...another folder is read afresh...
    Images::setSearchDirectory(second.path().toStdString());
    EXPECT_EQ(colourOf(Images::iconNamed("mark")), QColor(Qt::blue));
    // ...and a name not found is looked for again, so a file added later is found.
    EXPECT_TRUE(Images::iconNamed("late").isNull());
    // The lookup just above found nothing. Had that result been kept, the new file would stay
    // invisible.
    ASSERT_TRUE(red.save(second.filePath("late.png")));
    EXPECT_EQ(colourOf(Images::iconNamed("late")), QColor(Qt::red));
    // The search directory outlives this test while the temporary folders are deleted at its end,
    // so it must not go on naming one of them.
    Images::setSearchDirectory({});
}
