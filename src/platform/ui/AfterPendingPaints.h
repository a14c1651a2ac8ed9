#pragma once
#include <functional>

namespace qx::ui {

// Runs `work` on the Qt main thread after the events already queued, the windows' pending
// repaints included, and after the first frame of every window shown but not yet exposed by
// the platform (which comes with the platform's expose, behind ordinary events): work posted
// the ordinary way (a reply's completion, a queued call) runs before a new window's first
// frame; work given here waits for that frame instead. A window not exposed within half a
// second is not waited for. Works run in the order given. Main thread only; nothing runs
// without a QApplication.
void runAfterPendingPaints(std::function<void()> work);

} // namespace qx::ui
