#pragma once
#include <QString>

#include <limits>
#include <optional>
#include <vector>

// A property animation of a view's layer, described by its key path (as "opacity" or
// "transform.translation.x") and its values; whoever adds it to a view runs it.
struct QXBasicAnimation {
    QString keyPath;
    std::optional<double> fromValue; // none: from the layer's current value
    double toValue = 0;
    double duration = 0.25; // seconds
    double repeatCount = 1; // kRepeatForever for no end
    bool autoreverses = false;
    bool removedOnCompletion = true;
    bool fillForwards = false; // keep the end value after the animation
    QString animType;          // the value a chain of animations is told apart by

    static constexpr double kRepeatForever = std::numeric_limits<double>::infinity();
};

// A key-frame animation: the values are passed in order over the duration.
struct QXKeyframeAnimation {
    QString keyPath;
    std::vector<double> values;
    double duration = 0.25;
    double repeatCount = 1;
};

// Ready-made view animations.
class QXAnimation {
public:
    // Rotation shake through -15, -10, -7, -5, 0, 5, 7, 10, 15 degrees (as radians).
    static QXKeyframeAnimation shakeAnimation_RepeatTimes(float repeatTimes);
    // Opacity from 1.0 to 0.2 and back, three times, each way over the duration.
    static QXBasicAnimation opacityAnimatioinDurTimes(float duration);
    // Scale to 1.2 and back over 0.3 s, three times.
    static QXBasicAnimation scaleAnimation();
    // A full turn about the vertical axis.
    static QXBasicAnimation rotationAnimationY();
};
