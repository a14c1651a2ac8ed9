#pragma once
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Executor.h"

#include <functional>
#include <memory>
#include <string>

namespace qx::dispatch {

using Block = std::function<void()>;

// Queue-specific keys: the address of any static object serves as a key.
using SpecificKey = const void*;

enum class Priority { High, Default, Low, Background };

// A dispatch queue: serial (one block at a time, in order) or concurrent. Queues are shared
// objects; a queue lives while someone holds it or while it has work. A queue is the
// foundation's Executor (async).
class Queue : public Executor, public std::enable_shared_from_this<Queue> {
public:
    virtual ~Queue() = default;

    static std::shared_ptr<Queue> serial(std::string label);
    static std::shared_ptr<Queue> concurrent(std::string label);
    // The main queue: drained by the main thread through MainLoop.
    static std::shared_ptr<Queue> main();
    static std::shared_ptr<Queue> global(Priority priority = Priority::Default);

    virtual const std::string& label() const = 0;
    virtual bool isSerial() const = 0;

    void async(Block block) override = 0;
    // Runs block on the queue and waits for it. A sync that would wait for itself (onto a
    // serial queue from one of its own blocks, onto the main queue from the main thread, onto
    // a concurrent queue from inside it) runs block in place at once instead of deadlocking;
    // the serial and main queues log a warning when they do.
    virtual void sync(const Block& block) = 0;
    // On a concurrent queue, runs block alone (after the blocks before it, before the ones after).
    virtual void barrierAsync(Block block) = 0;
    virtual void barrierSync(const Block& block) = 0;
    // Runs block at once on the calling thread, as a block of this queue (current queue and
    // specifics as inside any of its blocks), when that keeps the queue's guarantees: on an
    // idle serial queue. Blocks posted to the queue while it runs follow on the same thread (a
    // few at most; the rest go to a worker). Answers false, without running block, when the
    // queue is busy, is the main queue or is concurrent; callers then post it. Lets event
    // sources skip a thread switch when nothing else is running on the queue.
    virtual bool tryRunInline(const Block& block);
    // Runs block on the queue once `delay` has passed on the current Clock.
    void after(Duration delay, Block block);

    // Per-queue values under a key ("am I on this queue?").
    void setSpecific(SpecificKey key, void* value);
    void* getSpecific(SpecificKey key) const;
    // The value under key of the queue the calling thread is running a block of; nullptr when
    // none (also on threads that run no queue).
    static void* currentSpecific(SpecificKey key);
    // The queue whose block the calling thread is running, or nullptr.
    static std::shared_ptr<Queue> current();
    // True when called from a block of the main queue or from the main thread's run loop.
    static bool isMainThread();
    // Installs, for the calling thread only, a hook called whenever that thread is about to
    // wait inside dispatch (a sync onto a busy queue, a semaphore, a group or operation wait).
    // Threads that run queue blocks in place of the worker pool use it to keep their other
    // duties going while one of those blocks waits. An empty function removes it.
    static void setThreadBlockingHook(std::function<void()> hook);
    // Keeps action to run when the queue block the calling thread is running ends (on this
    // thread, still as part of that block), or earlier, before the thread waits inside
    // dispatch or pumps the main loop. Answers false, keeping nothing, when no block runs.
    // Lets a block's many small writes go out together.
    static bool deferToBlockEnd(Block action);

protected:
    Queue();
    struct Specifics;
    std::shared_ptr<Specifics> specifics_;
};

using QueuePtr = std::shared_ptr<Queue>;

// Convenience: runs block on queue after delay (on the current Clock).
void after(Duration delay, const QueuePtr& queue, Block block);

} // namespace qx::dispatch
