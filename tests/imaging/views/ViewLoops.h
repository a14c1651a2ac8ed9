#pragma once
// Running both loops a view lives on from a test: the dispatch main queue (the loads' answers)
// and Qt's (timers, animations, posted events).
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/Queue.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace qx::imaging::test {

// Spins both loops until the condition holds or the limit passes; returns the condition.
inline bool spin(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (dispatch::MainLoop::runUntil(done, std::chrono::milliseconds(5))) return true;
    }
    return done();
}

// A deadline generous enough for a loaded machine.
inline void waitFor(const std::function<bool()>& done) {
    ASSERT_TRUE(spin(done, std::chrono::seconds(30)));
}

// Runs what the main queue and Qt's loop hold now, and what that posts in turn.
inline void settle() {
    bool flushed = false;
    dispatch::Queue::global()->async(
        [&] { dispatch::Queue::main()->async([&] { flushed = true; }); });
    waitFor([&] { return flushed; });
    QCoreApplication::processEvents();
}

} // namespace qx::imaging::test
