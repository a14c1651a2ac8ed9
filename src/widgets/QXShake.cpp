#include "widgets/QXShake.h"

#include "widgets/QXClockAnimation.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

namespace {

const char* const kRestProperty = "qxShakeRest";
const char* const kAnimationName = "qxShake";

// The swings, as fractions of the amplitude, at even steps of the shake.
constexpr std::array<double, 9> kSwings = {0, -1, 1, -0.8, 0.8, -0.5, 0.5, -0.2, 0};

// The shake's animation is a child of the view (it goes with it), found by its name.
QXClockAnimation* runningShake(const QWidget* view) {
    for (QObject* child : view->children())
        if (auto* shake = dynamic_cast<QXClockAnimation*>(child);
            shake && child->objectName() == QLatin1String(kAnimationName) && shake->isRunning())
            return shake;
    return nullptr;
}

} // namespace

double QXShake::offsetAt(double progress) {
    const double t = std::clamp(progress, 0.0, 1.0) * (kSwings.size() - 1);
    const std::size_t i = std::min<std::size_t>(std::size_t(t), kSwings.size() - 2);
    const double f = t - double(i);
    return kAmplitude * (kSwings[i] + (kSwings[i + 1] - kSwings[i]) * f);
}

bool QXShake::isShaking(const QWidget* view) {
    return view && runningShake(view) != nullptr;
}

void QXShake::shake(QWidget* view, std::function<void()> finished) {
    if (!view) return;
    // A shake under way: stop it where it is; the resting place stays the one it started from.
    QPoint rest = view->pos();
    if (QXClockAnimation* running = runningShake(view)) {
        running->stop();
        rest = view->property(kRestProperty).toPoint();
    }
    view->setProperty(kRestProperty, rest);
    QPointer<QWidget> target(view);
    auto* animation = QXClockAnimation::start(
        view, 0.0, 1.0,
        std::chrono::duration_cast<qx::dispatch::Duration>(std::chrono::duration<double>(kSeconds)),
        [target, rest](double progress) {
            if (target) target->move(rest.x() + int(std::lround(offsetAt(progress))), rest.y());
        },
        [target, rest, finished = std::move(finished)] {
            if (!target) return;
            target->move(rest);
            if (finished) finished();
        });
    if (animation) animation->setObjectName(QLatin1String(kAnimationName));
}
