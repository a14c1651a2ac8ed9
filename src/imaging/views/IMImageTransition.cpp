/*
 * Swaps a view's image with an optional animation, built from a graphics effect that a
 * QVariantAnimation drives from 0 to 1. The factories only fill in option bits and a duration;
 * curve() and systemTransition() decode those bits when im_runTransition plays the transition. A
 * run prepares at once, then sets the image and animates on the next turn of the event loop,
 * checking before each phase that its load is still the latest. Transitions chosen for a view sit
 * in a shared map until the view is destroyed. Running animations are children of the view under a
 * fixed name, which is how im_stopTransitions finds them.
 */
#include "imaging/views/IMImageTransition.h"

#include <QGraphicsEffect>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <map>

namespace qx::imaging {

namespace {

// Draws the view's content moved by a fraction of its size and faded by an opacity: the
// slides and the fade of the system transitions.
class MoveFadeEffect : public QGraphicsEffect {
public:
    // `from` is the starting offset in units of the view's size: {-1, 0} starts one full width to
    // the left.
    MoveFadeEffect(QPointF from, bool fade) : from_(from), fade_(fade) {}
    void setProgress(double t) {
        t_ = t;
        update();
    }

protected:
    void draw(QPainter* painter) override {
        QPoint offset;
        QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset);
        QSizeF size = boundingRect().size();
        // The offset shrinks to nothing as t_ reaches 1. With from {-1, 0} and a 200-wide view,
        // the content is drawn at -200 for t_ = 0, -100 for 0.5 and 0 for 1.
        QPointF shift(from_.x() * size.width() * (1 - t_), from_.y() * size.height() * (1 - t_));
        painter->save();
        if (fade_) painter->setOpacity(t_);
        painter->drawPixmap(QPointF(offset) + shift, pixmap);
        painter->restore();
    }

private:
    QPointF from_;
    bool fade_;
    // Starting at 0 makes a paint that comes before the first animation step show the start
    // position, not a flash of the final image.
    double t_ = 0;
};

std::map<QWidget*, IMImageTransitionPtr>& transitions() {
    // Not destroyed at exit, so the destroyed handlers of late views still have a map to erase
    // from.
    static auto* table = new std::map<QWidget*, IMImageTransitionPtr>;
    return *table;
}

IMImageTransitionPtr make(double duration, IMTransitionAnimationOptions options) {
    auto t = std::make_shared<IMImageTransition>();
    t->duration = duration;
    t->animationOptions = options;
    return t;
}

} // namespace

IMImageTransitionPtr IMImageTransition::fadeTransition(double d) {
    return make(d, IMTransitionAnimationCrossDissolve);
}
IMImageTransitionPtr IMImageTransition::flipFromLeftTransition(double d) {
    return make(d, IMTransitionAnimationFlipFromLeft);
}
IMImageTransitionPtr IMImageTransition::flipFromRightTransition(double d) {
    return make(d, IMTransitionAnimationFlipFromRight);
}
IMImageTransitionPtr IMImageTransition::flipFromTopTransition(double d) {
    return make(d, IMTransitionAnimationFlipFromTop);
}
IMImageTransitionPtr IMImageTransition::flipFromBottomTransition(double d) {
    return make(d, IMTransitionAnimationFlipFromBottom);
}
IMImageTransitionPtr IMImageTransition::curlUpTransition(double d) {
    return make(d, IMTransitionAnimationCurlUp);
}
IMImageTransitionPtr IMImageTransition::curlDownTransition(double d) {
    return make(d, IMTransitionAnimationCurlDown);
}

// An explicit timing function wins over the option bits; with neither curve bit set, the result
// eases both in and out.
QEasingCurve IMImageTransition::curve() const {
    if (timingFunction) return *timingFunction;
    // Linear is both curve bits together (3 is 1 | 2), so it serves as the mask and has to be
    // tested first; otherwise it would be taken for ease-in.
    std::uint64_t bits = animationOptions & IMTransitionAnimationCurveLinear;
    if (bits == IMTransitionAnimationCurveLinear) return QEasingCurve::Linear;
    if (bits & IMTransitionAnimationCurveEaseIn) return QEasingCurve::InQuad;
    if (bits & IMTransitionAnimationCurveEaseOut) return QEasingCurve::OutQuad;
    return QEasingCurve::InOutQuad;
}

IMSystemTransition IMImageTransition::systemTransition() const {
    // Bits 20–22 hold one number, not separate flags: cross dissolve is 5 << 20, which shifts and
    // masks down to 5. Flips are played as pushes and curls as reveals, and 0 means no system
    // effect.
    switch ((animationOptions >> 20) & 7) {
    case 5:
        return IMSystemTransition::Fade;
    case 1:
        return IMSystemTransition::PushFromLeft;
    case 2:
        return IMSystemTransition::PushFromRight;
    case 6:
        return IMSystemTransition::PushFromTop;
    case 7:
        return IMSystemTransition::PushFromBottom;
    case 3:
        return IMSystemTransition::RevealFromTop;
    case 4:
        return IMSystemTransition::RevealFromBottom;
    default:
        return IMSystemTransition::None;
    }
}

void im_setImageTransition(QWidget* view, IMImageTransitionPtr transition) {
    if (!view) return;
    auto& table = transitions();
    if (!table.count(view))
        QObject::connect(view, &QObject::destroyed, [view] { transitions().erase(view); });
    if (transition)
        table[view] = std::move(transition);
    else
        table.erase(view);
}

// A null view has no entry, so it gives null like a view without a transition.
IMImageTransitionPtr im_imageTransition(QWidget* view) {
    auto it = transitions().find(view);
    return it == transitions().end() ? nullptr : it->second;
}

void im_stopTransitions(QObject* view) {
    // Stopping fires stateChanged, which takes the effect off the view, but not finished, so
    // neither the completion callback nor `done` runs. A second phase still waiting in the event
    // loop is not an animation yet; its own isLatest check ends it.
    if (!view) return;
    for (auto* animation :
         view->findChildren<QVariantAnimation*>("im_transition", Qt::FindDirectChildrenOnly))
        animation->stop();
}

void im_runTransition(QWidget* view, const IMImageTransitionPtr& transition,
                      const IMImageTransition::SetImage& setImage, const IMImagePtr& image,
                      const std::optional<Data>& data, IMCacheType cacheType,
                      const std::optional<URL>& url, std::function<bool()> isLatest,
                      std::function<void()> done) {
    QPointer<QWidget> weak(view);
    // An empty isLatest counts as still the latest. The later lambdas copy this check and the
    // transition pointer, so both outlive the call.
    auto live = [weak, isLatest] { return weak && (!isLatest || isLatest()); };
    // Phase one, with no animation: prepare.
    if (!live()) return;
    if (transition->prepares) transition->prepares(view, image, data, cacheType, url);
    // Phase two, on the next turn of the loop: set the image and animate.
    QTimer::singleShot(0, view, [=] {
        if (!live()) return;
        // With avoidAutoSetImage on, the image reaches the view only if the transition's own
        // callbacks put it there.
        if (!transition->avoidAutoSetImage && setImage) setImage(image, data, cacheType, url);
        // It stays null for None. The animation below still runs then, as the clock that leads to
        // completion and `done`.
        MoveFadeEffect* effect = nullptr;
        switch (transition->systemTransition()) {
        case IMSystemTransition::None:
            break;
        case IMSystemTransition::Fade:
            effect = new MoveFadeEffect({0, 0}, true);
            break;
        case IMSystemTransition::PushFromLeft:
            effect = new MoveFadeEffect({-1, 0}, false);
            break;
        case IMSystemTransition::PushFromRight:
            effect = new MoveFadeEffect({1, 0}, false);
            break;
        case IMSystemTransition::PushFromTop:
            effect = new MoveFadeEffect({0, -1}, false);
            break;
        case IMSystemTransition::PushFromBottom:
            effect = new MoveFadeEffect({0, 1}, false);
            break;
        case IMSystemTransition::RevealFromTop:
            effect = new MoveFadeEffect({0, -0.5}, true);
            break;
        case IMSystemTransition::RevealFromBottom:
            effect = new MoveFadeEffect({0, 0.5}, true);
            break;
        }
        if (effect) weak->setGraphicsEffect(effect); // the view owns it
        // Called after the new image is set and the effect installed, so the callback sees the
        // view in its starting state.
        if (transition->animations) transition->animations(weak, image);
        auto* animation = new QVariantAnimation(weak);
        // Must match the name that im_stopTransitions searches for, and the view must be the
        // direct parent.
        animation->setObjectName("im_transition");
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        // Seconds become whole milliseconds, 0.5 giving 500; a negative duration counts as 0.
        animation->setDuration(static_cast<int>(std::max(0.0, transition->duration) * 1000));
        animation->setEasingCurve(transition->curve());
        QPointer<MoveFadeEffect> weakEffect(effect);
        QObject::connect(animation, &QVariantAnimation::valueChanged, animation,
                         [weakEffect, live](const QVariant& value) {
                             // Once a newer load has begun, the effect jumps to its end, so the
                             // view is not left shifted or half faded.
                             if (weakEffect) weakEffect->setProgress(live() ? value.toDouble() : 1);
                         });
        // Ended or stopped by a newer load: the view is drawn plainly again.
        QObject::connect(animation, &QAbstractAnimation::stateChanged, animation,
                         [weak, weakEffect](QAbstractAnimation::State state) {
                             // The effect is removed only while it is still the view's current
                             // one; a later transition may have installed its own, which deletes
                             // this one and clears the weak pointer.
                             if (state == QAbstractAnimation::Stopped && weak && weakEffect &&
                                 weak->graphicsEffect() == weakEffect.data())
                                 weak->setGraphicsEffect(nullptr);
                         });
        // Emitted only when the animation runs to its end, so completion is only ever called with
        // true here.
        QObject::connect(animation, &QVariantAnimation::finished, animation, [=] {
            if (!live()) return;
            if (transition->completion) transition->completion(true);
            if (done) done();
        });
        // Started last: an animation of zero duration finishes inside start(), and its handlers
        // must already be connected.
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

} // namespace qx::imaging
