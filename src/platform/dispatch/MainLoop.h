#pragma once
#include "platform/dispatch/Clock.h"

#include <functional>

namespace qx::dispatch {

// The main queue's run loop. Headless programs and tests pump it; the desktop program drains
// it from its own event loop when the waker tells it new work is queued.
class MainLoop {
public:
    // Marks the calling thread as the main thread (the first thread that pumps is taken
    // otherwise).
    static void bindToCurrentThread();
    // Runs queued main-queue blocks until predicate answers true or timeout passes (real
    // time). Answers the predicate's last value.
    static bool runUntil(const std::function<bool()>& predicate,
                         Duration timeout = std::chrono::seconds(10));
    // Runs every block queued now; answers how many ran.
    static int drain();
    // Called (from any thread) whenever a block is queued on the main queue, so an outside
    // event loop can schedule a drain. An empty function removes the waker.
    static void setWaker(std::function<void()> waker);
};

} // namespace qx::dispatch
