#pragma once
#include <QVariant>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAbstractAnimation;
class QWidget;

namespace qx::ui {

enum class TimingFunction { Default, Linear, EaseIn, EaseOut, EaseInEaseOut };

// A description of a layer animation: a basic one (from/to/by a value) or a keyframe one
// (values at key times) of one key path of Layer (see Layer::valueForKeyPath). Plain data: it
// can be built, compared and inspected before it runs.
struct Animation {
    enum class Kind { Basic, Keyframe };
    static constexpr double kDefaultDuration = 0.25; // seconds, used when duration is 0

    Kind kind = Kind::Basic;
    std::string keyPath;
    // Basic: missing from starts at the layer's current value; missing to is from + by, or the
    // current value.
    std::optional<QVariant> fromValue;
    std::optional<QVariant> toValue;
    std::optional<QVariant> byValue;
    // Keyframe: the values, and the times (0...1) of each; empty times spread them evenly.
    std::vector<QVariant> values;
    std::vector<double> keyTimes;
    double duration = 0;   // seconds; 0 means kDefaultDuration
    float repeatCount = 0; // 0 plays once; fractions round up; infinity repeats forever
    bool autoreverses = false;
    bool removedOnCompletion = true; // false keeps the final value on the layer
    TimingFunction timingFunction = TimingFunction::Default;

    static Animation basic(std::string keyPath);
    static Animation keyframe(std::string keyPath);
    double effectiveDuration() const { return duration > 0 ? duration : kDefaultDuration; }
};

// Runs animations on Qt's animation framework against a view's layer properties. Each
// animation has a key on its view: adding one with a key already running replaces it.
class Animator {
public:
    // Starts the animation; answers the running animation (owned by the view), or nullptr
    // for an unknown key path or a keyframe animation without values.
    static QAbstractAnimation* addAnimation(QWidget* view, const Animation& animation,
                                            const std::string& key);
    static void removeAnimation(QWidget* view, const std::string& key);
    static void removeAllAnimations(QWidget* view);
    static QAbstractAnimation* animationForKey(QWidget* view, const std::string& key);
};

} // namespace qx::ui
