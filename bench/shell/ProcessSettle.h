#pragma once
#include <chrono>
#include <functional>

// Driving the Qt loop (which drains the dispatch main queue) from the benchmark, and bringing
// the process back to rest between rounds so one round's leftovers do not land in the next.
namespace shellbench {

// Runs posted Qt events, deferred deletions and main-queue blocks until none are left.
void drainEvents();
// Blocks in the Qt loop for events until the predicate holds; false after the real-time
// limit. A short guard timer wakes the loop, so a limit is kept even when nothing arrives.
bool pumpUntil(const std::function<bool()>& predicate,
               std::chrono::milliseconds limit = std::chrono::minutes(5));
// One turn of the Qt loop: waits for events (at most the guard timer's interval), runs them
// and whatever they queued.
void pumpOnce();
// Ends what the last round left running, through the sync layer's settle: every request
// cancelled, the chains that answer a cancel with their next step followed, the database
// queue of the current HOME's file run empty. In a HOME without a database file (before a
// first sync) it only checks that no request is in flight. False when work kept running.
bool settleProcess();

} // namespace shellbench
