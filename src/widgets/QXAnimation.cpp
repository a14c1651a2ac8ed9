#include "widgets/QXAnimation.h"

#include <numbers>

QXKeyframeAnimation QXAnimation::shakeAnimation_RepeatTimes(float repeatTimes) {
    QXKeyframeAnimation anim;
    anim.keyPath = QStringLiteral("transform.rotation");
    for (double degrees : {-15.0, -10.0, -7.0, -5.0, 0.0, 5.0, 7.0, 10.0, 15.0})
        anim.values.push_back(degrees * std::numbers::pi / 180.0);
    anim.repeatCount = repeatTimes;
    return anim;
}

QXBasicAnimation QXAnimation::opacityAnimatioinDurTimes(float duration) {
    QXBasicAnimation anim;
    anim.keyPath = QStringLiteral("opacity");
    anim.fromValue = 1.0;
    anim.toValue = 0.2;
    anim.duration = duration;
    anim.repeatCount = 3;
    anim.autoreverses = true;
    return anim;
}

QXBasicAnimation QXAnimation::scaleAnimation() {
    QXBasicAnimation anim;
    anim.keyPath = QStringLiteral("transform.scale");
    anim.toValue = 1.2;
    anim.duration = double(0.3f);
    anim.repeatCount = 3;
    anim.autoreverses = true;
    return anim;
}

QXBasicAnimation QXAnimation::rotationAnimationY() {
    QXBasicAnimation anim;
    anim.keyPath = QStringLiteral("transform.rotation.y");
    anim.toValue = double(float(2 * std::numbers::pi));
    return anim;
}
