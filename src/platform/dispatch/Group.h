#pragma once
#include "platform/dispatch/Queue.h"

namespace qx::dispatch {

// A dispatch group: counts work that entered and left; notifies when the count reaches zero.
class Group {
public:
    Group();
    void enter();
    void leave();
    // Enters, runs block on queue, leaves.
    void async(const QueuePtr& queue, Block block);
    // Runs block on queue once every entered piece of work has left (at once when none).
    void notify(const QueuePtr& queue, Block block);
    // Waits until the group is empty; false on timeout.
    bool wait(Duration timeout = Duration::max());

private:
    struct State;
    std::shared_ptr<State> state_;
};

// A counting semaphore.
class Semaphore {
public:
    explicit Semaphore(long value = 0);
    // False when timeout passed (real time) without a signal.
    bool wait(Duration timeout = Duration::max());
    void signal();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace qx::dispatch
