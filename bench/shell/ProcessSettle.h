#pragma once
#include "ui_support/EventPump.h"

#include <chrono>
#include <functional>

// Driving the Qt loop (which drains the dispatch main queue) from the benchmark, and bringing
// the process back to rest between rounds so one round's leftovers do not land in the next.
namespace shellbench {

// Waits in the Qt loop until the predicate holds (a 20 ms guard wakes each wait); false after
// the real-time limit.
inline bool pumpUntil(const std::function<bool()>& predicate,
                      std::chrono::milliseconds limit = std::chrono::minutes(5)) {
    return qx::test::pumpEventsUntil(predicate, limit, 20);
}
// One turn of the Qt loop: waits for events (at most the guard timer's interval), runs them
// and whatever they queued.
void pumpOnce();
// Ends what the last round left running, through the sync layer's settle: every request
// cancelled, the chains that answer a cancel with their next step followed, the database
// queue of the current HOME's file run empty. In a HOME without a database file (before a
// first sync) it only checks that no request is in flight. False when work kept running.
bool settleProcess();

} // namespace shellbench
