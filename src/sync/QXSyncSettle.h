#pragma once
#include <functional>

// Ends what the request layer still has running before the process (or a test) lets go of
// the account's files: every request and picture upload is cancelled (an upload runs on a
// thread of its own with the picture store), and the chains that answer a cancel by
// starting their next step are followed until nothing is in flight and the database queue
// has run what was queued on it. `pump` runs the main loop for a short while (completions of
// the chains arrive there); at most `maxPumps` calls are made, so the bound is the caller's
// own pump length, never a clock. Answers false when work was still running then (what was
// queued on the database has run all the same).
// Main thread only.
bool QXSyncSettle(const std::function<void()>& pump, int maxPumps);
