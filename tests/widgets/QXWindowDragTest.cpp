// Moving a frameless window by its background: the window system is asked only once a drag
// has gone the drag distance with the left button held, and a drag followed here ends with the
// left button, wherever its release went.
#include "widgets/QXWindowDrag.h"
#include "widgets/QXSecondaryWindow.h"

#include <QApplication>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

struct Step {
    enum Kind { Press, Move, Release } kind;
    QPoint global;
    Qt::MouseButton button;   // the button pressed or released (none for a move)
    Qt::MouseButtons buttons; // the buttons held after the event
};

QMouseEvent eventFor(const Step& step, QWidget* window) {
    const QEvent::Type type = step.kind == Step::Press  ? QEvent::MouseButtonPress
                              : step.kind == Step::Move ? QEvent::MouseMove
                                                        : QEvent::MouseButtonRelease;
    const QPointF local = window->mapFromGlobal(QPointF(step.global));
    return QMouseEvent(type, local, QPointF(step.global), step.button, step.buttons,
                       Qt::NoModifier);
}

Step press(QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    return {Step::Press, at, button, button};
}
Step move(QPoint at, Qt::MouseButtons held = Qt::LeftButton) {
    return {Step::Move, at, Qt::NoButton, held};
}
Step release(QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    return {Step::Release, at, button, Qt::NoButton};
}

class WindowDrag : public testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->setGeometry(100, 100, 300, 200);
        window->show();
        QApplication::processEvents();
        start = window->pos();
    }
    // Feeds the steps to a drag whose window system moves windows (it records what it is
    // asked) or not (the drag is followed here).
    void run(QXWindowDrag& drag, const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            QMouseEvent event = eventFor(step, window.get());
            if (step.kind == Step::Press)
                drag.press(&event, edges);
            else if (step.kind == Step::Move)
                drag.move(&event);
            else
                drag.release(&event);
        }
    }
    std::unique_ptr<QWidget> window;
    QPoint start; // the window's place before the drag
    Qt::Edges edges;
};

TEST_F(WindowDrag, TheWindowSystemIsAskedOnlyOnceADragHasGoneTheDragDistance) {
    const QPoint at(200, 150);
    const int far = QApplication::startDragDistance() + 10;
    struct Case {
        const char* what;
        std::vector<Step> steps;
        Qt::Edges edges;
        int asked;
        QPoint moved; // the window catches up with the pointer before the window system takes it
    };
    const std::vector<Case> cases = {
        {"a click, then the pointer moves with no button",
         {press(at), release(at), move(at + QPoint(far, far), Qt::NoButton)},
         {},
         0,
         {}},
        {"a press that has not yet gone the distance",
         {press(at), move(at + QPoint(1, 1))},
         {},
         0,
         {}},
        {"a drag",
         {press(at), move(at + QPoint(1, 1)), move(at + QPoint(far, 0))},
         {},
         1,
         QPoint(far, 0)},
        {"a drag from an edge resizes by it",
         {press(at), move(at + QPoint(0, far))},
         Qt::RightEdge | Qt::BottomEdge,
         1,
         {}},
        {"a right-button drag",
         {press(at, Qt::RightButton), move(at + QPoint(far, far), Qt::RightButton)},
         {},
         0,
         {}},
        {"a press whose release went elsewhere, then a move with no button",
         {press(at), move(at + QPoint(far, far), Qt::NoButton), move(at + QPoint(far, 0))},
         {},
         0,
         {}},
    };
    for (const Case& c : cases) {
        std::vector<Qt::Edges> asked;
        QXWindowDrag drag(window.get());
        drag.setSystemDrag([&](QWidget* w, Qt::Edges e) {
            EXPECT_EQ(w, window.get());
            asked.push_back(e);
            return true;
        });
        edges = c.edges;
        run(drag, c.steps);
        ASSERT_EQ(int(asked.size()), c.asked) << c.what;
        if (c.asked) {
            EXPECT_EQ(asked.front(), c.edges) << c.what;
        }
        // The window system has the pointer: the drag here is over.
        EXPECT_FALSE(drag.active() && c.asked) << c.what;
        EXPECT_EQ(window->pos(), start + c.moved) << c.what;
        window->resize(300, 200);
        window->move(start);
    }
}

TEST_F(WindowDrag, WithoutAWindowSystemMoveTheDragIsFollowedUntilTheLeftButtonIsUp) {
    const QPoint at(200, 150);
    QXWindowDrag drag(window.get());
    drag.setSystemDrag([](QWidget*, Qt::Edges) { return false; });
    run(drag, {press(at), move(at + QPoint(40, 25))});
    EXPECT_EQ(window->pos(), start + QPoint(40, 25));
    // The release went to another window: the next move, with no button held, ends the drag
    // where it was, and no later move takes the window along.
    run(drag, {move(at + QPoint(90, 90), Qt::NoButton), move(at + QPoint(120, 120))});
    EXPECT_EQ(window->pos(), start + QPoint(40, 25));
    EXPECT_FALSE(drag.active());
    // A click followed by moves with no button moves nothing.
    run(drag, {press(at), release(at), move(at + QPoint(60, 60), Qt::NoButton)});
    EXPECT_EQ(window->pos(), start + QPoint(40, 25));
}

// A window the program opens over the home window (回收站, 我的分享...): moved by a drag on its
// background, and left alone by clicks and by the right button there.
TEST(SecondaryWindowDrag, ItsBackgroundMovesItOnlyByALeftButtonDrag) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* content = new QWidget(&window);
    column->addWidget(content);
    QXSecondaryWindow::install(&window);
    window.setGeometry(100, 100, 400, 300);
    window.show();
    QApplication::processEvents();
    const QPoint start = window.pos();
    const QPoint at = content->mapToGlobal(QPoint(150, 150));
    auto send = [&](const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            // The press goes to the content, which does not take it; the rest to the window
            // (what the pointer grab gives a press nothing took).
            QWidget* target = step.kind == Step::Press ? content : &window;
            QMouseEvent event = eventFor(step, target);
            QApplication::sendEvent(target, &event);
        }
        QApplication::processEvents();
    };
    const int far = QApplication::startDragDistance() + 10;
    send({press(at, Qt::RightButton), move(at + QPoint(far, far), Qt::NoButton),
          release(at + QPoint(far, far), Qt::RightButton)});
    EXPECT_EQ(window.pos(), start) << "a right click";
    send({press(at), release(at), move(at + QPoint(far, far), Qt::NoButton)});
    EXPECT_EQ(window.pos(), start) << "a left click, then the pointer moves";
    send({press(at), move(at + QPoint(40, 25)), release(at + QPoint(40, 25))});
    EXPECT_EQ(window.pos(), start + QPoint(40, 25)) << "a left drag";
    send({move(at + QPoint(80, 80), Qt::NoButton)});
    EXPECT_EQ(window.pos(), start + QPoint(40, 25)) << "after the drag";
}

} // namespace
