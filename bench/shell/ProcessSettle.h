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
// Ends what the last round left running: cancels every request and pumps until none is in
// flight (requests that cancelled steps start are cancelled in turn), then waits for the
// database queue of the current HOME's file, if there is one, to finish its work. False when
// requests kept coming for too long.
bool settleProcess();

} // namespace shellbench
