/*
 * Keeps scale and rate in two separate atomics; the getters replace a zero or negative value with
 * 1 or 60.
 */
#include "platform/image/Screen.h"

#include <atomic>

namespace qx {
namespace {
std::atomic<double> scale{1.0}, rate{60.0};
}

double Screen::mainScale() {
    return scale.load() > 0 ? scale.load() : 1.0;
}
double Screen::refreshRate() {
    return rate.load() > 0 ? rate.load() : 60.0;
}
void Screen::setMain(double newScale, double newRate) {
    scale = newScale;
    rate = newRate;
}

} // namespace qx
