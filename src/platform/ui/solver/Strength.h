#pragma once
#include <algorithm>
#include <cmath>

namespace qx::ui::solver {

// Strengths are the weights of constraint errors in the objective. Required constraints hold
// exactly; every weaker one pays its strength per unit of error. Layout priorities (1...999)
// map onto 1...1e8 geometrically, so a priority 100 higher outweighs about ten times the
// error, and a high (750) constraint beats a low (250) one by a factor of ten thousand.
namespace Strength {
inline constexpr double required = 1e12;

inline bool isRequired(double strength) {
    return strength >= required;
}

inline double fromPriority(double priority) {
    if (!(priority < 1000)) return required;
    const double p = std::clamp(priority, 1.0, 999.0);
    return std::pow(10.0, p * 8.0 / 1000.0);
}
} // namespace Strength

} // namespace qx::ui::solver
