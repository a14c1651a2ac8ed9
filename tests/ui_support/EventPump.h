#pragma once
#include <chrono>
#include <functional>

// Driving the Qt loop (which drains the dispatch main queue) from a test or a benchmark that
// owns the main thread.
namespace qx::test {

// Runs posted Qt events, deferred deletions and main-queue blocks until none are left (no time
// passes).
void settleEvents();
// Waits in the Qt loop for events until the predicate holds, settling after each; false after
// the real-time limit. Each wait returns once an event was handled, so the predicate is checked
// after every step of a chain (a window that opens and closes again is seen); a timer of
// `wakeMillis` bounds each wait when nothing arrives.
bool pumpEventsUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit,
                     int wakeMillis = 50);

} // namespace qx::test
