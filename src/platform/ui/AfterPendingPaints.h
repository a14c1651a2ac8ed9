#pragma once
#include <functional>

namespace qx::ui {

// Runs `work` on the Qt main thread after the events already queued, the windows' pending
// repaints included. Qt queues a repaint behind every ordinary event, so work posted the
// ordinary way (a reply's completion, a queued call) runs before a new window's first frame;
// work given here waits for that frame instead. Main thread only; nothing runs without a
// QApplication.
void runAfterPendingPaints(std::function<void()> work);

} // namespace qx::ui
