/*
 * Turns an Animation description into Qt animation objects that write each new value to a view
 * through Layer's key paths. addAnimation reads the layer's current value, builds the animation,
 * replaces what runs under the same key and starts the new one. The view holds the shared state:
 * it owns the running object and keeps a pointer to it in a dynamic property named after the key,
 * which lookup, removal and the end of a run all go through.
 */
#include "platform/ui/Animation.h"

#include "platform/ui/Layer.h"

#include <QColor>
#include <QEasingCurve>
#include <QPointer>
#include <QSequentialAnimationGroup>
#include <QVariantAnimation>
#include <QWidget>

#include <cmath>
#include <limits>

namespace qx::ui {
namespace {

// removeAllAnimations spells out the same prefix to recognise these properties, so the two must
// change together.
QString propertyName(const std::string& key) {
    return QStringLiteral("qx_animation_") + QString::fromStdString(key);
}

QEasingCurve curveFor(TimingFunction f) {
    switch (f) {
    case TimingFunction::EaseIn:
        return QEasingCurve::InQuad;
    case TimingFunction::EaseOut:
        return QEasingCurve::OutQuad;
    case TimingFunction::EaseInEaseOut:
        return QEasingCurve::InOutQuad;
    case TimingFunction::Default:
    case TimingFunction::Linear:
        break;
    }
    return QEasingCurve::Linear;
}

// A colour does not convert to a number, so for colours the by value itself becomes the end value.
QVariant add(const QVariant& a, const QVariant& b) {
    if (a.canConvert<double>() && b.canConvert<double>()) return a.toDouble() + b.toDouble();
    return b;
}

// Colours interpolate as colours, everything else as doubles.
QVariant normalise(const QVariant& v) {
    if (v.metaType().id() == QMetaType::QColor) return v;
    bool ok = false;
    // An int 3 becomes 3.0, because QVariantAnimation interpolates between values of one type.
    // Text that is no number becomes an invalid value.
    const double d = v.toDouble(&ok);
    return ok ? QVariant(d) : QVariant();
}

// 2.5 gives 3 loops, and -1 is Qt's endless loop. Zero and NaN give 1: NaN fails the comparison
// too. The cap comes before the cast, so a huge count cannot overflow int.
int loopsFor(float repeatCount) {
    if (std::isinf(repeatCount)) return -1;
    if (!(repeatCount > 0)) return 1;
    return std::max(1, int(std::ceil(std::min(repeatCount, 1e6f))));
}

} // namespace

Animation Animation::basic(std::string keyPath) {
    Animation a;
    a.kind = Kind::Basic;
    a.keyPath = std::move(keyPath);
    return a;
}

Animation Animation::keyframe(std::string keyPath) {
    Animation a;
    a.kind = Kind::Keyframe;
    a.keyPath = std::move(keyPath);
    return a;
}

QAbstractAnimation* Animator::addAnimation(QWidget* view, const Animation& animation,
                                           const std::string& key) {
    if (!view || !Layer::isAnimatableKeyPath(animation.keyPath)) return nullptr;
    // Read before the animation under this key is removed, so a missing from value picks up where
    // that one has got to.
    const QVariant current = normalise(Layer::valueForKeyPath(view, animation.keyPath));
    auto* forward = new QVariantAnimation;
    const int ms = int(std::lround(animation.effectiveDuration() * 1000));
    forward->setDuration(std::max(1, ms));
    forward->setEasingCurve(curveFor(animation.timingFunction));
    if (animation.kind == Animation::Kind::Keyframe) {
        if (animation.values.empty()) {
            delete forward;
            return nullptr;
        }
        const size_t n = animation.values.size();
        // Key times count only when there is one for each value. Otherwise the values spread
        // evenly: three land at 0, 0.5 and 1, a single one at 1.
        const bool timed = animation.keyTimes.size() == n;
        for (size_t i = 0; i < n; ++i) {
            const double t = timed    ? std::clamp(animation.keyTimes[i], 0.0, 1.0)
                             : n == 1 ? 1.0
                                      : double(i) / double(n - 1);
            forward->setKeyValueAt(t, normalise(animation.values[i]));
        }
        if (n == 1) forward->setStartValue(current);
    } else {
        const QVariant from = animation.fromValue ? normalise(*animation.fromValue) : current;
        QVariant to = current;
        // toValue wins when byValue is set as well. From 10 with by 5 ends at 15.
        if (animation.toValue)
            to = normalise(*animation.toValue);
        else if (animation.byValue)
            to = add(from, normalise(*animation.byValue));
        forward->setStartValue(from);
        forward->setEndValue(to);
    }
    QPointer<QWidget> target(view);
    const std::string keyPath = animation.keyPath;
    QObject::connect(forward, &QVariantAnimation::valueChanged, view,
                     [target, keyPath](const QVariant& v) {
                         if (target) Layer::setValueForKeyPath(target, keyPath, v);
                     });

    QAbstractAnimation* running = forward;
    if (animation.autoreverses) {
        auto* group = new QSequentialAnimationGroup;
        auto* back = new QVariantAnimation;
        back->setDuration(forward->duration());
        back->setEasingCurve(forward->easingCurve());
        back->setKeyValues(forward->keyValues());
        back->setDirection(QAbstractAnimation::Backward);
        QObject::connect(back, &QVariantAnimation::valueChanged, view,
                         [target, keyPath](const QVariant& v) {
                             if (target) Layer::setValueForKeyPath(target, keyPath, v);
                         });
        group->addAnimation(forward);
        group->addAnimation(back);
        running = group;
    }
    // Set on the outermost object, so with autoreverses one loop is the whole group.
    running->setLoopCount(loopsFor(animation.repeatCount));
    running->setParent(view);

    // Must come before the new key is stored, or it would find and delete the new animation. The
    // nullptr returns come earlier still, so a refused request leaves the old animation running.
    removeAnimation(view, key);
    view->setProperty(propertyName(key).toUtf8().constData(),
                      QVariant::fromValue<QObject*>(running));
    // When it ends the layer returns to its own value, unless the animation keeps its end.
    const bool restore = animation.removedOnCompletion;
    // removedOnCompletion decides only about the value: the key is cleared and the object deleted
    // either way, later because this runs inside the object's own signal.
    QObject::connect(running, &QAbstractAnimation::finished, view,
                     [target, keyPath, current, restore, running, key] {
                         if (!target) return;
                         if (restore && current.isValid())
                             Layer::setValueForKeyPath(target, keyPath, current);
                         const QByteArray name = propertyName(key).toUtf8();
                         if (target->property(name.constData()).value<QObject*>() == running)
                             target->setProperty(name.constData(), QVariant());
                         running->deleteLater();
                     });
    running->start();
    return running;
}

QAbstractAnimation* Animator::animationForKey(QWidget* view, const std::string& key) {
    if (!view) return nullptr;
    return qobject_cast<QAbstractAnimation*>(
        view->property(propertyName(key).toUtf8().constData()).value<QObject*>());
}

void Animator::removeAnimation(QWidget* view, const std::string& key) {
    QAbstractAnimation* running = animationForKey(view, key);
    if (!running) return;
    view->setProperty(propertyName(key).toUtf8().constData(), QVariant());
    running->stop();
    // Deleted at once, so a pointer kept from addAnimation dangles after a removal or a
    // replacement.
    delete running;
}

void Animator::removeAllAnimations(QWidget* view) {
    if (!view) return;
    // The loop walks its own list of names, which removals do not disturb. Cutting the prefix
    // gives the key back: qx_animation_fade becomes fade.
    for (const QByteArray& name : view->dynamicPropertyNames()) {
        if (!name.startsWith("qx_animation_")) continue;
        removeAnimation(view, name.mid(int(sizeof("qx_animation_") - 1)).toStdString());
    }
}

} // namespace qx::ui
