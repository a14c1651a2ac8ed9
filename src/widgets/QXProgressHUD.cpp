/*
 * Shows one indicator or message at a time on an overlay over the key window's content view, with
 * all its data in a single static State. The show functions post their work to the main queue,
 * replace the overlay through customView and hand their elements to start(), which drives apply()
 * with changing values. For the dots, ring, bar and squares, animationDidStop reads the finished
 * phase's type and starts the opposite phase, so they swing back and forth until hideHUD clears
 * running. The spinning image repeats inside start() instead, and a tip is hidden by a timer.
 */
#include "widgets/QXProgressHUD.h"

#include "platform/dispatch/Queue.h"
#include "platform/ui/Images.h"
#include "platform/ui/KeyWindow.h"
#include "widgets/QXClockAnimation.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>

using namespace std::chrono_literals;

namespace {

const char* const kColor = "#6F85FF";

// The ring: an arc stroked from strokeStart to strokeEnd (fractions of the full circle).
class RingView : public QWidget {
public:
    using QWidget::QWidget;
    double strokeStart = 0, strokeEnd = 1;

protected:
    void paintEvent(QPaintEvent*) override {
        // An empty arc draws nothing, as at the start of the growing phase (0 to 0) and at the end
        // of the shrinking one (1 to 1).
        if (strokeEnd <= strokeStart) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(kColor), 8, Qt::SolidLine, Qt::FlatCap));
        // Half the pen's width of 8, so the stroke stays inside the widget.
        QRectF circle = QRectF(rect()).adjusted(4, 4, -4, -4);
        // Clockwise from the right-hand point, as the path runs (Qt counts angles
        // counter-clockwise in 1/16 degrees).
        int startAngle = int(-strokeStart * 360 * 16);
        // With strokeStart 0.25 and strokeEnd 1 the arc starts at -1440 and spans -4320: three
        // quarters of a circle, clockwise from the bottom.
        int spanAngle = int(-(strokeEnd - strokeStart) * 360 * 16);
        painter.drawArc(circle, startAngle, spanAngle);
    }
};

// The spinning image of the image variant.
class SpinView : public QWidget {
public:
    using QWidget::QWidget;
    QPixmap pixmap;
    double angle = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        // With the origin at the widget's centre the image turns about its own middle. The angle
        // is kept in radians and QPainter takes degrees.
        painter.translate(width() / 2.0, height() / 2.0);
        painter.rotate(angle * 180 / std::numbers::pi);
        // Scaled down proportionally to fit, never up.
        QSizeF shown = pixmap.deviceIndependentSize();
        // An image of 120 x 60 in a widget of 60 x 60 is drawn as 60 x 30.
        if (shown.width() > width() || shown.height() > height())
            shown.scale(QSizeF(size()), Qt::KeepAspectRatio);
        painter.drawPixmap(
            QRectF(-shown.width() / 2, -shown.height() / 2, shown.width(), shown.height()), pixmap,
            QRectF(QPointF(0, 0), pixmap.size()));
    }
};

// A dot, bar or square: the colour in a rounded rectangle, drawn antialiased.
class RoundedView : public QWidget {
public:
    using QWidget::QWidget;
    double radius = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(kColor));
        // Held to half the shorter side; a 15 x 15 dot with radius 7.5 comes out as a circle.
        const double r = std::min({radius, width() / 2.0, height() / 2.0});
        painter.drawRoundedRect(QRectF(rect()), r, r);
    }
};

// The elements belong to the overlay, which can be destroyed along with its window, so they are
// held by QPointer and read as null afterwards.
struct State {
    QPointer<QWidget> overlay;
    bool running = false;
    // Seconds per phase, read as each following phase starts; the show functions of the looping
    // indicators set it.
    long duration = 3;
    QPointer<RingView> ring;
    std::vector<QPointer<QWidget>> dots;
    QPointer<QWidget> bar;
    std::vector<QPointer<QWidget>> squares;
    // Phases started since the overlay was last replaced, repeats of a loop included. A spin
    // without end is entered once.
    std::vector<QXProgressHUD::Phase> started;
};

State& state() {
    static State s;
    return s;
}

// Widgets may only be touched on the main thread, so the show functions and hideHUD do their work
// there. A caller may therefore still see the old overlay right after they return.
void post(std::function<void()> work) {
    qx::dispatch::Queue::main()->async(std::move(work));
}

// In an overlay 600 high, a rectangle with y 300 and height 15 is placed at 600 - 300 - 15 = 285.
QWidget* element(QWidget* overlay, QRect unflipped, double radius) {
    auto* view = new RoundedView(overlay);
    view->radius = radius;
    // The overlay counts y from the bottom: turn the rectangle round for Qt.
    view->setGeometry(unflipped.x(), overlay->height() - unflipped.y() - unflipped.height(),
                      unflipped.width(), unflipped.height());
    // The place that apply() measures every move and scale from. Measured from the current
    // geometry instead, the steps of an animation would add up.
    view->setProperty("baseGeometry", view->geometry());
    view->show();
    return view;
}

// The element's look for the key path's value: the ring's stroke, the spinner's angle, or the
// element's place and width. Translations and the bar's scale move the element itself (a
// drawing-only transform would be clipped to the element's own small rectangle); the overlay
// counts y upwards.
void apply(QWidget* view, const QString& keyPath, double value) {
    // Remembered under the key path so that currentValue can give the next phase its starting
    // point.
    view->setProperty(keyPath.toUtf8().constData(), value);
    if (auto* ring = dynamic_cast<RingView*>(view)) {
        (keyPath == "strokeEnd" ? ring->strokeEnd : ring->strokeStart) = value;
        ring->update();
    } else if (keyPath == "transform.scale.x") {
        QRect base = view->property("baseGeometry").toRect();
        int width = int(std::lround(base.width() * value));
        // Grows to both sides of the centre. QRect::center() rounds down, hence the + 1: a base at
        // x 100 and 30 wide has centre 114 + 1 = 115, so at scale 10 it is 300 wide from x -35,
        // and at scale 1 it is back at 100.
        view->setGeometry(base.center().x() + 1 - width / 2, base.y(), width, base.height());
    } else if (auto* spin = dynamic_cast<SpinView*>(view)) {
        spin->angle = value;
        spin->update();
    } else if (keyPath == "transform.translation.x") {
        QRect base = view->property("baseGeometry").toRect();
        view->move(base.x() + int(std::lround(value)), base.y());
    } else if (keyPath == "transform.translation.y") {
        QRect base = view->property("baseGeometry").toRect();
        // A positive value moves the element up: from y 285, a value of 30 gives 255.
        view->move(base.x(), base.y() - int(std::lround(value)));
    }
}

// An element that was never animated on this key path has no stored value and counts as
// untransformed: scale 1, otherwise 0.
double currentValue(QWidget* view, const QString& keyPath) {
    auto value = view->property(keyPath.toUtf8().constData());
    if (value.isValid()) return value.toDouble();
    return keyPath.startsWith("transform.scale") ? 1.0 : 0.0;
}

// Without `from`, the phase begins wherever the element stands when start() is called. The type is
// what animationDidStop later uses to choose the next phase.
QXProgressHUD::Phase phase(const char* keyPath, std::optional<double> from, double to,
                           double duration, const QString& type) {
    QXProgressHUD::Phase p{qx::ui::Animation::basic(keyPath), type};
    if (from) p.animation.fromValue = QVariant(*from);
    p.animation.toValue = QVariant(to);
    p.animation.duration = duration;
    p.animation.repeatCount = 1;
    p.animation.removedOnCompletion = false; // the end value stays (fill forwards)
    return p;
}

// Removes the overlay shown now: a second show never leaves an overlay behind.
void dropOverlay() {
    State& s = state();
    if (s.overlay) {
        // Hidden at once, because deleteLater takes effect only when control returns to the event
        // loop.
        s.overlay->hide();
        s.overlay->deleteLater();
    }
    s.started.clear();
    s.dots.clear();
    s.squares.clear();
}

} // namespace

QWidget* QXProgressHUD::overlay() {
    return state().overlay.data();
}
bool QXProgressHUD::isRunning() {
    return state().running;
}
const std::vector<QXProgressHUD::Phase>& QXProgressHUD::startedAnimations() {
    return state().started;
}
QWidget* QXProgressHUD::bar() {
    return state().bar.data();
}
QWidget* QXProgressHUD::ring() {
    return state().ring.data();
}

// Entries turn null once their widgets are destroyed; the list itself is emptied by the next show.
std::vector<QWidget*> QXProgressHUD::dots() {
    std::vector<QWidget*> out;
    for (auto& d : state().dots)
        out.push_back(d.data());
    return out;
}

std::vector<QWidget*> QXProgressHUD::squares() {
    std::vector<QWidget*> out;
    for (auto& d : state().squares)
        out.push_back(d.data());
    return out;
}

// Must run before a show function fills the element lists, as dropOverlay empties them. Without a
// content view the overlay is still returned, but it has no parent and is not shown; dropOverlay
// or hideHUD deletes it.
QWidget* QXProgressHUD::customView() {
    dropOverlay();
    QWidget* content = qx::ui::KeyWindow::contentView(qx::ui::KeyWindow::keyWindow());
    auto* overlay = new QWidget(content);
    overlay->setGeometry(content ? content->rect() : QRect());
    overlay->setAttribute(Qt::WA_NoSystemBackground);
    state().overlay = overlay;
    if (content) {
        overlay->raise();
        overlay->show();
    }
    return overlay;
}

void QXProgressHUD::start(QWidget* view, const Phase& phase) {
    // Elements that have been destroyed arrive as null and are passed over, which also ends their
    // loop.
    if (!view) return;
    state().started.push_back(phase);
    const qx::ui::Animation& anim = phase.animation;
    const QString keyPath = QString::fromStdString(anim.keyPath);
    // For example, the second dot stands at 30 after "positionStart 1", so "positionEnd 1" takes
    // it from 30 to 120 without a jump.
    const double from = anim.fromValue ? anim.fromValue->toDouble() : currentValue(view, keyPath);
    const double to = anim.toValue ? anim.toValue->toDouble() : from;
    const auto duration = std::chrono::duration_cast<qx::dispatch::Duration>(
        std::chrono::duration<double>(anim.effectiveDuration()));
    QPointer<QWidget> target(view);
    // One run of the animation; a spin without end starts the next run from its end. The
    // function refers to itself weakly; only a running animation (owned by the element) keeps
    // it, so it goes with the element.
    auto run = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weakRun = run;
    *run = [target, keyPath, from, to, duration, phase, weakRun] {
        auto self = weakRun.lock();
        if (!target || !self) return;
        QXClockAnimation::start(
            target, from, to, duration,
            [target, keyPath](double v) {
                if (target) apply(target, keyPath, v);
            },
            [target, phase, self] {
                if (!target) return;
                if (std::isinf(phase.animation.repeatCount)) {
                    (*self)();
                    return;
                }
                animationDidStop(phase, true);
            });
    };
    (*run)();
}

void QXProgressHUD::animationDidStop(const Phase& phase, bool) {
    State& s = state();
    // Once hideHUD has cleared running, a phase that still ends starts nothing more.
    if (!s.running) return;
    const QString& type = phase.animType;
    if (type == "strokeEnd") animationReverse();
    if (type == "strokeStart") animationPositive();
    // The phases of a group start together with equal durations, so one member speaks for all: the
    // last dot (5 of 0 to 5) and the last square (4 of 0 to 4). Reacting to each would restart the
    // whole group several times a round. These numbers must change along with the element counts.
    if (type == "positionStart 5") animationPositionEnd();
    if (type == "positionEnd 5") animationPositionStart();
    if (type == "progressStart") animationProgressEnd();
    if (type == "progressEnd") animationProgressStart();
    if (type == "quareStart 4") animationQuareEnd();
    if (type == "quareEnd 4") animationQuareStart();
}

void QXProgressHUD::showActivityPoint() {
    post([] {
        State& s = state();
        s.running = true;
        s.duration = 3;
        QWidget* overlay = customView();
        const int W = overlay->width(), H = overlay->height();
        for (int i = 0; i < 6; ++i) {
            // The six dots start on top of each other and spread out 30 apart. In an overlay 800
            // wide they begin at x 310 and end at 310, 340 and so on up to 460. This first spread
            // takes 2 seconds, the later phases s.duration.
            QWidget* dot = element(overlay, QRect(int(W * 0.5 - 90), int(H * 0.5), 15, 15), 7.5);
            s.dots.push_back(dot);
            start(dot, phase("transform.translation.x", std::nullopt, 30.0 * i, 2.0,
                             QStringLiteral("positionStart %1").arg(i)));
        }
    });
}

void QXProgressHUD::animationPositionStart() {
    State& s = state();
    for (std::size_t i = 0; i < s.dots.size(); ++i)
        start(s.dots[i], phase("transform.translation.x", std::nullopt, 30.0 * double(i),
                               double(s.duration), QStringLiteral("positionStart %1").arg(i)));
}

// Mirrors the row: dot 0 goes to 150 and dot 5 to 0, so the dots pass through each other and end
// in reverse order.
void QXProgressHUD::animationPositionEnd() {
    State& s = state();
    for (std::size_t i = 0; i < s.dots.size(); ++i)
        start(s.dots[i], phase("transform.translation.x", std::nullopt, 150.0 - 30.0 * double(i),
                               double(s.duration), QStringLiteral("positionEnd %1").arg(i)));
}

void QXProgressHUD::showActivityRound() {
    post([] {
        State& s = state();
        s.running = true;
        s.duration = 3;
        QWidget* overlay = customView();
        auto* ring = new RingView(overlay);
        // Radius 40 with a line of 8 about the centre; the full circle (0 to 2 pi).
        ring->setGeometry(overlay->width() / 2 - 44, overlay->height() / 2 - 44, 88, 88);
        ring->strokeEnd = 0;
        ring->show();
        // Has to be set before animationPositive, which finds the ring through the state.
        s.ring = ring;
        animationPositive();
    });
}

void QXProgressHUD::animationPositive() {
    State& s = state();
    // The shrinking phase leaves strokeStart at 1, which would keep the new arc empty. The
    // property is reset with the field, so that both hold the same value.
    if (s.ring) s.ring->strokeStart = 0, s.ring->setProperty("strokeStart", 0.0);
    start(s.ring, phase("strokeEnd", 0.0, 1.0, double(s.duration), "strokeEnd"));
}

// strokeEnd stays at 1 from the growing phase while strokeStart catches up with it, so the arc
// vanishes from its beginning in the same clockwise direction.
void QXProgressHUD::animationReverse() {
    State& s = state();
    start(s.ring, phase("strokeStart", 0.0, 1.0, double(s.duration), "strokeStart"));
}

void QXProgressHUD::showActivityProgress() {
    post([] {
        State& s = state();
        s.running = true;
        s.duration = 2;
        QWidget* overlay = customView();
        s.bar = element(
            overlay, QRect(int(overlay->width() * 0.5 - 150), int(overlay->height() * 0.5), 30, 30),
            1);
        animationProgressStart();
    });
}

// The bar is 30 wide, so scale 10 stretches it to 300; animationProgressEnd brings it back.
void QXProgressHUD::animationProgressStart() {
    State& s = state();
    start(s.bar, phase("transform.scale.x", 1.0, 10.0, double(s.duration), "progressStart"));
}

void QXProgressHUD::animationProgressEnd() {
    State& s = state();
    start(s.bar, phase("transform.scale.x", 10.0, 1.0, double(s.duration), "progressEnd"));
}

void QXProgressHUD::showActivityQuare() {
    post([] {
        State& s = state();
        s.running = true;
        s.duration = 1;
        QWidget* overlay = customView();
        const int W = overlay->width(), H = overlay->height();
        for (int i = 0; i < 5; ++i) {
            // A step of 55 leaves 5 between squares 50 wide. The row is 5 * 50 + 4 * 5 = 270 wide,
            // and starting 135 left of the middle centres it.
            QWidget* square =
                element(overlay, QRect(int(W * 0.5 - 135 + 55 * i), int(H * 0.5), 50, 50), 0);
            beatingAnimation(square, i, true);
            s.squares.push_back(square);
        }
    });
}

// Neighbours move in opposite directions: in the first phase odd squares go up to 30 and even ones
// down to -30, then they swap. The first run covers 30 from rest, later ones 60, since each begins
// where the last one ended.
void QXProgressHUD::beatingAnimation(QWidget* square, long index, bool first) {
    State& s = state();
    bool odd = index % 2 != 0;
    double to = first ? (odd ? 30 : -30) : (odd ? -30 : 30);
    QString type = QString::fromLatin1(first ? "quareStart %1" : "quareEnd %1").arg(index);
    start(square, phase("transform.translation.y", std::nullopt, to, double(s.duration), type));
}

void QXProgressHUD::animationQuareStart() {
    State& s = state();
    for (std::size_t i = 0; i < s.squares.size(); ++i)
        beatingAnimation(s.squares[i], long(i), true);
}

void QXProgressHUD::animationQuareEnd() {
    State& s = state();
    for (std::size_t i = 0; i < s.squares.size(); ++i)
        beatingAnimation(s.squares[i], long(i), false);
}

void QXProgressHUD::showActivityAnimationsImgURL(const QString& imageName) {
    post([imageName] {
        QWidget* overlay = customView();
        auto* spin = new SpinView(overlay);
        spin->pixmap = qx::ui::Images::imageNamed(imageName.toStdString());
        // Origin at the centre in unflipped terms: the image sits up and right of the centre.
        spin->setGeometry(overlay->width() / 2, overlay->height() / 2 - 60, 60, 60);
        spin->show();
        Phase turn{qx::ui::Animation::basic("transform.rotation.z"), QString()};
        turn.animation.fromValue = QVariant(0.0);
        // A full turn in radians. The end looks the same as the start at 0, so the next run
        // follows without a visible jump.
        turn.animation.toValue = QVariant(6.2831855);
        turn.animation.duration = 3.0;
        // An infinite count makes start() repeat the run itself, so neither a type nor the running
        // flag is needed. The spin ends when its widget is destroyed.
        turn.animation.repeatCount = std::numeric_limits<float>::infinity();
        start(spin, turn);
    });
}

void QXProgressHUD::showTipMessage(const QString& text, long seconds) {
    post([text, seconds] {
        QWidget* overlay = customView();
        auto* label = new QLabel(text, overlay);
        QFont font(QStringLiteral("Arial"));
        font.setPixelSize(16);
        label->setFont(font);
        label->setStyleSheet(QStringLiteral("color:#333333;background:transparent;"));
        label->setAlignment(Qt::AlignCenter);
        label->setGeometry(0, overlay->height() / 2 - 30, overlay->width(), 60);
        label->show();
        QPointer<QWidget> shown(overlay);
        // A negative time counts as 0. The QPointer also covers an overlay destroyed before the
        // timer fires.
        qx::dispatch::Queue::main()->after(std::chrono::seconds(std::max(seconds, 0L)), [shown] {
            // Hides this text only: an overlay shown since stays.
            if (shown && shown == state().overlay) hideHUD();
        });
    });
}

void QXProgressHUD::hideHUD() {
    post([] {
        State& s = state();
        if (s.overlay) {
            s.overlay->hide();
            s.overlay->deleteLater();
        }
        // The widget lives on until the event loop deletes it, so the pointer is cleared here for
        // overlay() to report none at once. The elements go with the overlay as its children.
        s.overlay = nullptr;
        s.running = false;
    });
}
