#include "screens/notes/QXAutosaveTimer.h"

#include "platform/dispatch/Queue.h"

QXAutosaveTimer::QXAutosaveTimer(std::chrono::milliseconds interval,
                                 std::function<void()> saveBlock)
    : interval_(interval), saveBlock_(std::move(saveBlock)),
      generation_(std::make_shared<std::uint64_t>(0)) {}

QXAutosaveTimer::~QXAutosaveTimer() {
    // Pending timers hold the counter weakly: with it gone they do nothing.
    generation_.reset();
}

void QXAutosaveTimer::textDidChange() {
    const auto now = qx::dispatch::Clock::current()->now();
    // Overdue: the pending change, or the change last saved at once, is older than the interval.
    const bool overdue = (pending_ || savedAtOnce_) && now - lastChange_ > interval_;
    pending_ = true;
    lastChange_ = now;
    savedAtOnce_ = overdue;
    if (overdue) return save();
    schedule();
}

void QXAutosaveTimer::schedule() {
    const std::uint64_t mine = ++*generation_;
    std::weak_ptr<std::uint64_t> generation = generation_;
    qx::dispatch::after(interval_, qx::dispatch::Queue::main(), [this, generation, mine] {
        const auto current = generation.lock();
        if (!current || *current != mine) return;
        saveNow();
    });
}

void QXAutosaveTimer::saveNow() {
    savedAtOnce_ = false;
    save();
}

void QXAutosaveTimer::save() {
    if (!pending_) return;
    pending_ = false;
    ++*generation_; // the waiting timer has nothing left to do
    if (saveBlock_) saveBlock_();
}

void QXAutosaveTimer::discard() {
    pending_ = false;
    savedAtOnce_ = false;
    ++*generation_;
}
