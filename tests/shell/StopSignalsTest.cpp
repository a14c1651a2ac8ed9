/*
 * Raises real signals in the test process and checks that QXStopSignals passes them to its
 * callback through the event loop, not from inside the signal handler. A handler set beforehand
 * shows that the guard puts back what it found.
 */
#include "shell/QXStopSignals.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace {

// A signal handler may write only to objects such as a volatile sig_atomic_t, hence this type.
volatile std::sig_atomic_t earlierHandlerCalls = 0;

// Runs the loop until `done` or a bound of real time (the notifier delivers through the loop).
void runUntil(const bool& done) {
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    bound.start(5000);
    // The wait blocks until an event arrives; the timer's own timeout is one, so the loop ends
    // after 5 seconds at the latest.
    while (!done && bound.isActive())
        loop.processEvents(QEventLoop::WaitForMoreEvents);
}

TEST(StopSignals, TermAndIntRunTheStopOnTheMainLoopAndTheOldHandlerReturns) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        earlierHandlerCalls = 0;
        const auto before =
            std::signal(signal, [](int) { earlierHandlerCalls = earlierHandlerCalls + 1; });
        std::vector<int> stops;
        bool done = false;
        {
            QXStopSignals guard([&](int received) {
                stops.push_back(received);
                done = true;
            });
            ASSERT_TRUE(guard.isInstalled());
            std::raise(signal);
            EXPECT_TRUE(stops.empty()) << "the handler only writes to the pipe";
            runUntil(done);
            EXPECT_EQ(stops, std::vector<int>{signal});
        }
        std::raise(signal);
        // A count of one also shows that the first raise, under the guard, did not reach this
        // handler.
        EXPECT_EQ(earlierHandlerCalls, 1) << "the handler from before the guard is back";
        std::signal(signal, before);
    }
}

TEST(StopSignals, OnlyOneGuardHoldsTheSignals) {
    QXStopSignals first([](int) {});
    QXStopSignals second([](int) {});
    EXPECT_TRUE(first.isInstalled());
    EXPECT_FALSE(second.isInstalled());
}

} // namespace
