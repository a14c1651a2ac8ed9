#pragma once
#include "platform/dispatch/Clock.h"

#include <chrono>
#include <functional>
#include <memory>

// When an editor's pending change is saved: `interval` after the last change (a steady typist
// is saved once, after the last key), at once for a change that comes when the pending one is
// already older than the interval (and, after such a save, for the next change more than the
// interval after it), and at once on `saveNow` (focus lost, another note opened,
// a refresh, closing, quitting, logging out). Runs on the main queue over the replaceable clock.
// A timer left over from an earlier change finds nothing to do.
class QXAutosaveTimer {
public:
    // 20 s for common notes, 5 s for timeline items.
    QXAutosaveTimer(std::chrono::milliseconds interval, std::function<void()> saveBlock);
    ~QXAutosaveTimer();

    void textDidChange();
    // Saves a pending change now; nothing when none is pending.
    void saveNow();
    // Forgets a pending change without saving it (the note is gone).
    void discard();
    bool hasPendingChange() const { return pending_; }

private:
    void schedule();
    void save();

    std::chrono::milliseconds interval_;
    std::function<void()> saveBlock_;
    bool pending_ = false;
    qx::dispatch::TimePoint lastChange_{};
    // The last change was saved at once (it came late): its time still counts for the next one.
    // A save by the timer or by saveNow, and a discard, end that.
    bool savedAtOnce_ = false;
    // Timers compare their generation with the current one: an older timer does nothing.
    std::shared_ptr<std::uint64_t> generation_;
};
