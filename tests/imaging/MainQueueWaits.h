#pragma once
// Waiting from a test's thread on the dispatch main queue, which the downloader and the views
// answer on: running it until a condition holds, to a deadline generous enough for a loaded
// machine, and until what the worker pool has queued so far has had its chance to land there.
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/Queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace imaging_fixtures {

inline void waitFor(const std::function<bool()>& done) {
    ASSERT_TRUE(qx::dispatch::MainLoop::runUntil(done, std::chrono::seconds(15)));
}

// Runs the main queue until every block queued so far on the worker pool (and what those
// queue on the main queue in turn) has landed: a round trip through both queues.
inline void settle() {
    bool flushed = false;
    qx::dispatch::Queue::global()->async(
        [&] { qx::dispatch::Queue::main()->async([&] { flushed = true; }); });
    waitFor([&] { return flushed; });
}

} // namespace imaging_fixtures
