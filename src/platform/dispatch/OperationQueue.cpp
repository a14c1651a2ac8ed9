/*
 * Runs operations on a target queue, limiting how many hold a slot at once. An added operation
 * sits in waiting until pump moves it to running and start posts it to target; when it ends, its
 * slot is freed and pump looks again. pump is also called after changes that could let something
 * start: a new operation, a finished dependency, a new width, a cancel or a resume. The shared
 * State's mutex is released before an operation is started or ended.
 */
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/DispatchInternal.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <deque>
#include <exception>

namespace qx::dispatch {

struct OperationQueue::State : std::enable_shared_from_this<OperationQueue::State> {
    mutable std::mutex mutex;
    std::condition_variable idle;
    std::string name;
    // Zero or less means no limit; the default -1 is one such value.
    int maxConcurrent = -1;
    bool suspended = false;
    std::deque<std::shared_ptr<Operation>> waiting;
    std::vector<std::shared_ptr<Operation>> running;
    QueuePtr target;

    bool isIdleLocked() const { return waiting.empty() && running.empty(); }

    // Starts what may start: ready operations, higher priority first and in order of addition
    // among equals, while the width allows. Cancelled operations start at once (they only
    // finish) and ignore their dependencies.
    void pump() {
        std::vector<std::shared_ptr<Operation>> starting;
        {
            std::lock_guard lock(mutex);
            // Suspension is tested first, so even cancelled operations stay in waiting until the
            // queue resumes.
            if (suspended) return;
            for (auto it = waiting.begin(); it != waiting.end();) {
                if (!(*it)->isCancelled()) {
                    ++it;
                    continue;
                }
                // Takes a slot without checking the width, so running can exceed maxConcurrent for
                // a while.
                running.push_back(*it);
                starting.push_back(*it);
                it = waiting.erase(it);
            }
            // With width 2, one operation running and ready ones of priority 0, 4, 4 waiting, the
            // strict comparison keeps the earlier 4; running reaches 2 and the loop ends, leaving
            // 0 and the later 4. Each round searches afresh because erase invalidates deque
            // iterators.
            while (maxConcurrent <= 0 || static_cast<int>(running.size()) < maxConcurrent) {
                auto best = waiting.end();
                for (auto it = waiting.begin(); it != waiting.end(); ++it)
                    if ((*it)->isReady() && (best == waiting.end() ||
                                             (*it)->queuePriority() > (*best)->queuePriority()))
                        best = it;
                if (best == waiting.end()) break;
                running.push_back(*best);
                starting.push_back(*best);
                waiting.erase(best);
            }
        }
        // Started after unlocking, since whenFinished may call release at once and release locks
        // the same mutex.
        for (auto& op : starting)
            start(op);
    }

    void release(const std::shared_ptr<Operation>& op) {
        {
            std::lock_guard lock(mutex);
            auto found = std::find(running.begin(), running.end(), op);
            if (found != running.end()) running.erase(found);
        }
        idle.notify_all();
        pump();
    }

    void start(const std::shared_ptr<Operation>& op) {
        if (op->isAsynchronous()) {
            // Holds its slot until it ends itself; a cancelled one ends without running.
            std::weak_ptr<State> weak = shared_from_this();
            // The observer is kept in op's own list, so a strong pointer to op would form a cycle.
            std::weak_ptr<Operation> weakOp = op;
            op->whenFinished([weak, weakOp] {
                auto state = weak.lock();
                auto finished = weakOp.lock();
                if (state && finished) state->release(finished);
            });
            target->async([op] {
                if (op->isCancelled())
                    op->finish();
                else
                    op->main();
            });
            return;
        }
        target->async([self = shared_from_this(), op] {
            if (!op->isCancelled()) {
                try {
                    op->main();
                } catch (const std::exception& e) {
                    Log::format("dispatch: operation on '%s' threw: %s", self->name.c_str(),
                                e.what());
                } catch (...) {
                    Log::format("dispatch: operation on '%s' threw", self->name.c_str());
                }
            }
            // A throw or a cancel still gets here, so waiters and dependent operations are
            // released either way.
            op->finish();
            {
                std::lock_guard lock(self->mutex);
                self->running.erase(std::find(self->running.begin(), self->running.end(), op));
            }
            self->idle.notify_all();
            // Observers called by finish may already have pumped, but op still held its slot then;
            // with width 1 nothing could start until this call.
            self->pump();
        });
    }
};

std::shared_ptr<OperationQueue> OperationQueue::create(std::string name, int maxConcurrent) {
    std::shared_ptr<OperationQueue> queue(new OperationQueue());
    queue->state_ = std::make_shared<State>();
    queue->state_->name = std::move(name);
    queue->state_->maxConcurrent = maxConcurrent;
    queue->state_->target = Queue::global();
    return queue;
}

std::shared_ptr<OperationQueue> OperationQueue::mainQueue() {
    static auto* queue = new std::shared_ptr<OperationQueue>([] {
        auto main = create("qx.main-operation-queue", 1);
        main->state_->target = Queue::main();
        return main;
    }());
    return *queue;
}

// Operations already added keep running; they hold the queue's state.
OperationQueue::~OperationQueue() = default;

const std::string& OperationQueue::name() const {
    return state_->name;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    {
        std::lock_guard lock(state_->mutex);
        state_->maxConcurrent = count;
    }
    state_->pump();
}

int OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->maxConcurrent;
}

void OperationQueue::addOperation(std::shared_ptr<Operation> op) {
    if (!op || op->isFinished()) return;
    {
        std::lock_guard lock(state_->mutex);
        auto added = [&](const auto& list) {
            return std::find(list.begin(), list.end(), op) != list.end();
        };
        if (added(state_->waiting) || added(state_->running)) return;
        state_->waiting.push_back(op);
    }
    // Attached only after op is in waiting, so a pump set off by a dependency finds it. The weak
    // pointer keeps a long-lived dependency from holding the queue's state alive.
    std::weak_ptr<State> weak = state_;
    op->attach([weak] {
        if (auto state = weak.lock()) state->pump();
    });
    state_->pump();
}

void OperationQueue::addOperation(Block block) {
    addOperation(std::make_shared<Operation>(std::move(block)));
}

bool OperationQueue::tryRunInline(const Block& block) {
    auto& state = *state_;
    if (state.target == Queue::main()) return false;
    // Holds the queue's slot while block runs, so what is added meanwhile waits its turn.
    auto slot = std::make_shared<Operation>();
    {
        std::lock_guard lock(state.mutex);
        if (state.suspended || !state.isIdleLocked()) return false;
        state.running.push_back(slot);
    }
    // runBlock catches what block throws, so the slot is given back below even then. At width 1
    // the slot makes running.size() 1, and pump's test 1 < 1 keeps additions from starting.
    detail::runBlock(state.target.get(), block);
    {
        std::lock_guard lock(state.mutex);
        state.running.erase(std::find(state.running.begin(), state.running.end(), slot));
    }
    state.idle.notify_all();
    state.pump();
    return true;
}

void OperationQueue::cancelAllOperations() {
    // Cancelled outside the lock: an asynchronous operation may end itself inside cancel.
    for (auto& op : operations())
        op->cancel();
    // Waiting operations just cancelled leave the queue through pump, which, unless suspended,
    // gets them finished without calling main.
    state_->pump();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    // Locks for itself because runUntil calls it with the mutex free; the predicate in the wait
    // below runs with the mutex held, where a second lock would deadlock.
    auto isIdle = [this] {
        std::lock_guard lock(state_->mutex);
        return state_->isIdleLocked();
    };
    if (state_->target == Queue::main() && Queue::isMainThread()) {
        // Our operations run on the main queue: pump it while waiting.
        while (!MainLoop::runUntil(isIdle, std::chrono::hours(1))) {
        }
        return;
    }
    detail::BlockingScope blocking;
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [this] { return state_->isIdleLocked(); });
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::shared_ptr<Operation>> result(state_->running.begin(), state_->running.end());
    result.insert(result.end(), state_->waiting.begin(), state_->waiting.end());
    return result;
}

std::size_t OperationQueue::operationCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiting.size() + state_->running.size();
}

void OperationQueue::setSuspended(bool suspended) {
    {
        std::lock_guard lock(state_->mutex);
        state_->suspended = suspended;
    }
    // Suspending only stops new starts; running operations carry on, so there is nothing to pump.
    if (!suspended) state_->pump();
}

} // namespace qx::dispatch
