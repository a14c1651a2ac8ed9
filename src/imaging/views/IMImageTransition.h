#pragma once
#include "imaging/cache/IMImageCacheDefine.h"
#include "platform/net/URL.h"

#include <QEasingCurve>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace qx::imaging {

// Bits of IMImageTransition::animationOptions: implicit animations (bit 0), the curve
// (bits 16–17) and the system transition (bits 20–22).
using IMTransitionAnimationOptions = std::uint64_t;
enum : std::uint64_t {
    IMTransitionAnimationAllowAnimatedContent = 1,
    IMTransitionAnimationCurveEaseIn = 1ull << 16,
    IMTransitionAnimationCurveEaseOut = 2ull << 16,
    IMTransitionAnimationCurveLinear = 3ull << 16,
    IMTransitionAnimationFlipFromLeft = 1ull << 20,
    IMTransitionAnimationFlipFromRight = 2ull << 20,
    IMTransitionAnimationCurlUp = 3ull << 20,
    IMTransitionAnimationCurlDown = 4ull << 20,
    IMTransitionAnimationCrossDissolve = 5ull << 20,
    IMTransitionAnimationFlipFromTop = 6ull << 20,
    IMTransitionAnimationFlipFromBottom = 7ull << 20,
};

// How a system transition moves the new image in: a fade, or a slide from an edge (a push
// slides it in; a reveal slides it in while it fades up).
enum class IMSystemTransition {
    None,
    Fade,
    PushFromLeft,
    PushFromRight,
    PushFromTop,
    PushFromBottom,
    RevealFromTop,
    RevealFromBottom
};

// How a loaded image replaces the shown one: a prepare phase with no animation, an animated
// phase of `duration` seconds, and a completion. Shared by any number of loads.
class IMImageTransition {
public:
    using SetImage = std::function<void(const IMImagePtr&, const std::optional<Data>&, IMCacheType,
                                        const std::optional<URL>&)>;
    bool avoidAutoSetImage = false;
    double duration = 0.5;
    // None: chosen from the curve bits.
    std::optional<QEasingCurve> timingFunction;
    IMTransitionAnimationOptions animationOptions = 0;
    std::function<void(QWidget*, const IMImagePtr&, const std::optional<Data>&, IMCacheType,
                       const std::optional<URL>&)>
        prepares;
    std::function<void(QWidget*, const IMImagePtr&)> animations;
    std::function<void(bool finished)> completion;

    static std::shared_ptr<IMImageTransition> fadeTransition(double duration = 0.5);
    static std::shared_ptr<IMImageTransition> flipFromLeftTransition(double duration = 0.5);
    static std::shared_ptr<IMImageTransition> flipFromRightTransition(double duration = 0.5);
    static std::shared_ptr<IMImageTransition> flipFromTopTransition(double duration = 0.5);
    static std::shared_ptr<IMImageTransition> flipFromBottomTransition(double duration = 0.5);
    static std::shared_ptr<IMImageTransition> curlUpTransition(double duration = 0.5);
    static std::shared_ptr<IMImageTransition> curlDownTransition(double duration = 0.5);

    QEasingCurve curve() const;
    IMSystemTransition systemTransition() const;
};
using IMImageTransitionPtr = std::shared_ptr<IMImageTransition>;

void im_setImageTransition(QWidget* view, IMImageTransitionPtr transition);
IMImageTransitionPtr im_imageTransition(QWidget* view);

// Stops the view's running transitions where they are (a newer load has begun).
void im_stopTransitions(QObject* view);

// Runs the transition on the main thread. Each phase first checks that `isLatest` still holds
// (no newer load of the view began); when it does not, that phase and the later ones do
// nothing. `done` runs after the completion callback, only when the transition ran to its end.
void im_runTransition(QWidget* view, const IMImageTransitionPtr& transition,
                      const IMImageTransition::SetImage& setImage, const IMImagePtr& image,
                      const std::optional<Data>& data, IMCacheType cacheType,
                      const std::optional<URL>& url, std::function<bool()> isLatest,
                      std::function<void()> done);

} // namespace qx::imaging
