/*
 * Builds animation descriptions and returns them by value; each call fills a fresh one, so a
 * caller may change its copy without affecting the next, and nothing moves until it is added to a
 * view.
 */
#include "widgets/QXAnimation.h"

#include <numbers>

using qx::ui::Animation;

Animation QXAnimation::shakeAnimation_RepeatTimes(float repeatTimes) {
    Animation anim = Animation::keyframe("transform.rotation");
    // The values are in radians, so -15 degrees is stored as about -0.262.
    for (double degrees : {-15.0, -10.0, -7.0, -5.0, 0.0, 5.0, 7.0, 10.0, 15.0})
        anim.values.emplace_back(degrees * std::numbers::pi / 180.0);
    anim.repeatCount = repeatTimes;
    return anim;
}

Animation QXAnimation::opacityAnimatioinDurTimes(float duration) {
    Animation anim = Animation::basic("opacity");
    anim.fromValue = QVariant(1.0);
    anim.toValue = QVariant(0.2);
    anim.duration = duration;
    // With autoreverses set, each of the three rounds fades out and back.
    anim.repeatCount = 3;
    anim.autoreverses = true;
    return anim;
}

Animation QXAnimation::scaleAnimation() {
    Animation anim = Animation::basic("transform.scale");
    anim.toValue = QVariant(1.2);
    anim.duration = double(0.3f);
    anim.repeatCount = 3;
    anim.autoreverses = true;
    return anim;
}

Animation QXAnimation::rotationAnimationY() {
    Animation anim = Animation::basic("transform.rotation.y");
    anim.toValue = QVariant(double(float(2 * std::numbers::pi)));
    return anim;
}
