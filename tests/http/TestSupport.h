#pragma once
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Data.h"

#include <chrono>
#include <functional>
#include <string>

namespace qx::test {

// Pumps the main queue until the predicate holds (10 seconds at most).
inline bool waitFor(const std::function<bool()>& predicate,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return dispatch::MainLoop::runUntil(predicate, timeout);
}

// A small RGBA image encoded as PNG or JPEG.
Data encodePNG(int width, int height);
Data encodeJPEG(int width, int height);

} // namespace qx::test
