#pragma once
#include "platform/ui/Animation.h"

// Ready-made layer animations of a view (the caller adds them with qx::ui::Animator).
class QXAnimation {
public:
    // Key frames of "transform.rotation" through -15, -10, -7, -5, 0, 5, 7, 10, 15 degrees (as
    // radians); default duration and timing.
    static qx::ui::Animation shakeAnimation_RepeatTimes(float repeatTimes);
    // "opacity" from 1.0 to 0.2 over the duration, reversing, three times.
    static qx::ui::Animation opacityAnimatioinDurTimes(float duration);
    // "transform.scale" to 1.2 over 0.3 s (single precision), reversing, three times.
    static qx::ui::Animation scaleAnimation();
    // "transform.rotation.y" to 2 pi (single precision).
    static qx::ui::Animation rotationAnimationY();
};
