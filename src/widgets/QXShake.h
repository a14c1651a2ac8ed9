#pragma once
#include <functional>

class QWidget;

// The "no" of a form: the view swings left and right a few times, each swing smaller, and
// comes to rest where it was (a wrong password on a cover, a refused team code). The view
// really moves (its position, not only its drawing), on the dispatch clock, and a shake asked
// for while one runs starts again from the same resting place, so views never drift.
class QXShake {
public:
    static constexpr double kSeconds = 0.45;
    static constexpr int kAmplitude = 10; // pixels of the first swing

    // Shakes `view`; `finished` runs once it is back at rest (not when the view went first).
    static void shake(QWidget* view, std::function<void()> finished = {});
    static bool isShaking(const QWidget* view);
    // The horizontal offset from the resting place at `progress` (0...1) of a shake.
    static double offsetAt(double progress);
};
