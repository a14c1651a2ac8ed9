/*
 * Holds what queues have in common: values stored under keys, delayed blocks, and the record of
 * which queue's block a thread is running. runBlock pushes a QueueFrame, runs the block, then runs
 * what was deferred to its end before the frame is popped. Frames on one thread form a stack
 * linked through previous_, which current and currentSpecific read. after hands a delayed block to
 * the TimerScheduler, and Completion lets one thread wait for another's signal.
 */
#include "platform/dispatch/DispatchInternal.h"
#include "platform/foundation/Log.h"

#include <exception>
#include <unordered_map>

namespace qx::dispatch {

struct Queue::Specifics {
    mutable std::mutex mutex;
    std::unordered_map<SpecificKey, void*> values;
};

Queue::Queue() : specifics_(std::make_shared<Specifics>()) {}

void Queue::setSpecific(SpecificKey key, void* value) {
    std::lock_guard lock(specifics_->mutex);
    // Null is not stored: it erases the key, and getSpecific answers null for a missing key as
    // well.
    if (value)
        specifics_->values[key] = value;
    else
        specifics_->values.erase(key);
}

void* Queue::getSpecific(SpecificKey key) const {
    std::lock_guard lock(specifics_->mutex);
    auto found = specifics_->values.find(key);
    return found == specifics_->values.end() ? nullptr : found->second;
}

void* Queue::currentSpecific(SpecificKey key) {
    Queue* queue = detail::QueueFrame::top();
    return queue ? queue->getSpecific(key) : nullptr;
}

std::shared_ptr<Queue> Queue::current() {
    Queue* queue = detail::QueueFrame::top();
    return queue ? queue->weak_from_this().lock() : nullptr;
}

bool Queue::tryRunInline(const Block&) {
    return false;
}

void Queue::after(Duration delay, Block block) {
    if (delay <= Duration::zero()) {
        async(std::move(block));
        return;
    }
    auto entry = std::make_shared<detail::TimerScheduler::Entry>();
    entry->queue = shared_from_this();
    entry->handler = std::make_shared<Block>(std::move(block));
    auto& scheduler = detail::TimerScheduler::instance();
    scheduler.schedule(entry, detail::addClamped(Clock::current()->now(), delay));
}

void after(Duration delay, const QueuePtr& queue, Block block) {
    queue->after(delay, std::move(block));
}

namespace detail {

namespace {
thread_local QueueFrame* tlsTopFrame = nullptr;
thread_local std::function<void()> tlsBlockingHook;
} // namespace

void setThreadBlockingHook(std::function<void()> hook) {
    tlsBlockingHook = std::move(hook);
}

void callThreadBlockingHook() {
    if (tlsBlockingHook) tlsBlockingHook();
}

QueueFrame::QueueFrame(Queue* queue) : queue_(queue), previous_(tlsTopFrame) {
    tlsTopFrame = this;
}

QueueFrame::~QueueFrame() {
    tlsTopFrame = previous_;
}

bool QueueFrame::defer(Block action) {
    if (!tlsTopFrame) return false;
    tlsTopFrame->deferred_.push_back(std::move(action));
    return true;
}

void QueueFrame::runDeferred() {
    while (!deferred_.empty()) {
        // Moved out first because an action may defer another, which can land in this same vector
        // and would upset the walk; the outer loop then picks it up.
        auto actions = std::move(deferred_);
        deferred_.clear();
        for (auto& action : actions) {
            try {
                action();
            } catch (const std::exception& e) {
                Log::format("dispatch: block-end action on queue '%s' threw: %s",
                            queue_->label().c_str(), e.what());
            } catch (...) {
                Log::format("dispatch: block-end action on queue '%s' threw",
                            queue_->label().c_str());
            }
        }
    }
}

void QueueFrame::runAllDeferred() {
    // Walks from the innermost block outwards, so a nested block's actions run before those of the
    // blocks around it.
    for (auto* frame = tlsTopFrame; frame; frame = frame->previous_)
        if (!frame->deferred_.empty()) frame->runDeferred();
}

Queue* QueueFrame::top() {
    return tlsTopFrame ? tlsTopFrame->queue_ : nullptr;
}

bool QueueFrame::contains(const Queue* queue) {
    // Looks past the top frame: when a block of queue A runs a block of queue B inline, top
    // answers B, yet A is still occupied by this thread.
    for (auto* frame = tlsTopFrame; frame; frame = frame->previous_)
        if (frame->queue_ == queue) return true;
    return false;
}

void Completion::signal() {
    // Notified with the mutex held: the waiter may own this object on its stack, as
    // MainQueue::sync does, and could otherwise destroy it before notify_all is reached.
    std::lock_guard lock(mutex_);
    done_ = true;
    cv_.notify_all();
}

void Completion::wait() {
    BlockingScope blocking;
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return done_; });
}

void runBlock(Queue* queue, const Block& block) {
    QueueFrame frame(queue);
    try {
        if (block) block();
    } catch (const std::exception& e) {
        Log::format("dispatch: block on queue '%s' threw: %s", queue->label().c_str(), e.what());
    } catch (...) {
        Log::format("dispatch: block on queue '%s' threw", queue->label().c_str());
    }
    // Runs inside the frame and after a throw too, so deferred actions still see this queue as
    // current and are not lost with a failed block.
    frame.runDeferred();
}

} // namespace detail

void Queue::setThreadBlockingHook(std::function<void()> hook) {
    detail::setThreadBlockingHook(std::move(hook));
}

bool Queue::deferToBlockEnd(Block action) {
    return detail::QueueFrame::defer(std::move(action));
}

} // namespace qx::dispatch
