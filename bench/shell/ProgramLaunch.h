#pragma once
#include "shell/AppDelegate.h"

#include <memory>

// The program's launch as main() runs it: the application delegate (only its quit is recorded:
// the benchmark drives the loop itself and must not be ended by a closed window) set as the
// shared delegate, then its launch. The desktop tells the program it became active once its
// first window is in front; Qt tells that only on the first activation of the process, so a
// later launch in the same process is told on the next turn of the loop, as the desktop's
// event would arrive.
std::shared_ptr<AppDelegate> launchProgram();
// Ends a launched program: lets the home window's refresh chain (started by the activation or
// the first-refresh timer) run to its end, closes every window while the delegate still follows
// them, clears the shared delegate, releases it and deletes every top-level widget. Requests
// still in flight are left to settleProcess().
void releaseProgram(std::shared_ptr<AppDelegate>& delegate);
