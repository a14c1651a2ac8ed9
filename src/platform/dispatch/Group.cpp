/*
 * Counts outstanding work in a State shared by copies of a Group, and releases waiters and
 * notification blocks when the count returns to zero. enter and leave move the count; async pairs
 * them around a queued block, while notify either stores its block for the last leave or queues it
 * straight away. One mutex guards the count and the stored blocks, so a notification cannot fall
 * between the two cases.
 */
#include "platform/dispatch/Group.h"
#include "platform/dispatch/DispatchInternal.h"
#include "platform/foundation/Log.h"

#include <utility>
#include <vector>

namespace qx::dispatch {

struct Group::State {
    std::mutex mutex;
    std::condition_variable empty;
    long count = 0;
    std::vector<std::pair<QueuePtr, Block>> notifications;
};

Group::Group() : state_(std::make_shared<State>()) {}

void Group::enter() {
    std::lock_guard lock(state_->mutex);
    ++state_->count;
}

void Group::leave() {
    std::vector<std::pair<QueuePtr, Block>> ready;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count == 0) {
            // More leaves than enters is a caller fault; ignoring it keeps the count sound.
            Log::write("dispatch: group left more often than entered; ignored");
            return;
        }
        if (--state_->count > 0) return;
        ready = std::move(state_->notifications);
        state_->notifications.clear();
    }
    state_->empty.notify_all();
    for (auto& [queue, block] : ready)
        queue->async(std::move(block));
}

void Group::async(const QueuePtr& queue, Block block) {
    // Counted before the block is queued, so a wait or notify made right after async already sees
    // it.
    enter();
    // The block holds the group's state, so the group outlives a dropped Group object.
    queue->async([group = *this, block = std::move(block)]() mutable {
        // A destructor does the leave, so the count drops even when block throws.
        struct LeaveOnExit {
            Group& group;
            ~LeaveOnExit() { group.leave(); }
        } leave{group};
        if (block) block();
    });
}

void Group::notify(const QueuePtr& queue, Block block) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count > 0) {
            state_->notifications.emplace_back(queue, std::move(block));
            return;
        }
    }
    queue->async(std::move(block));
}

bool Group::wait(Duration timeout) {
    detail::BlockingScope blocking;
    std::unique_lock lock(state_->mutex);
    return detail::waitFor(state_->empty, lock, timeout, [this] { return state_->count == 0; });
}

} // namespace qx::dispatch
