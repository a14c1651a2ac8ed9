#include "http/NetCompletionBatch.h"

#include "platform/foundation/Log.h"

#include <mutex>
#include <utility>
#include <vector>

namespace qx {

namespace {

struct Item {
    std::shared_ptr<dispatch::Group> group;
    dispatch::Block block;
    bool giveBack = false;
};

struct Returns;

// One post's completions. Once run, a batch goes back to the thread that gathered it, with the
// blocks to be given back still in it; that thread frees them and uses the batch again.
struct Batch {
    std::vector<Item> items;
    std::weak_ptr<Returns> home;
};

// Batches that have run, on their way back to the thread that gathered them.
struct Returns {
    std::mutex mutex;
    std::vector<std::shared_ptr<Batch>> batches;
};

// More than this many batches waiting to go back (their thread has gone quiet) and the
// completion queue frees the next ones itself: a quiet thread holds a few small bodies at most.
constexpr std::size_t kMaxReturned = 8;

// The calling thread's gathered completions, all bound for one queue.
struct Gathered {
    dispatch::QueuePtr queue;
    std::shared_ptr<Batch> batch;
    std::shared_ptr<Returns> returns = std::make_shared<Returns>();
    std::vector<std::shared_ptr<Batch>> spare;
};

thread_local Gathered tlsGathered;

// Frees, on the calling thread, what its batches brought back, and keeps them for reuse.
void takeBack(Gathered& gathered) {
    std::vector<std::shared_ptr<Batch>> back;
    {
        std::lock_guard lock(gathered.returns->mutex);
        if (gathered.returns->batches.empty()) return;
        back.swap(gathered.returns->batches);
    }
    for (auto& batch : back) {
        batch->items.clear();
        if (gathered.spare.size() < kMaxReturned) gathered.spare.push_back(std::move(batch));
    }
}

// On the completion queue: runs each completion in order; one that throws loses only itself.
void run(const std::shared_ptr<Batch>& batch) {
    for (auto& item : batch->items) {
        try {
            item.block();
        } catch (const std::exception& e) {
            Log::format("networking: a completion handler threw: %s", e.what());
        } catch (...) {
            Log::write("networking: a completion handler threw");
        }
        item.group->leave();
        if (!item.giveBack) item.block = nullptr;
    }
    if (auto home = batch->home.lock()) {
        std::lock_guard lock(home->mutex);
        if (home->batches.size() < kMaxReturned) {
            home->batches.push_back(batch);
            return;
        }
    }
    batch->items.clear();
}

} // namespace

void NetCompletionBatch::post(const std::shared_ptr<dispatch::Group>& group,
                              const dispatch::QueuePtr& queue, dispatch::Block block,
                              bool giveBack) {
    Gathered& gathered = tlsGathered;
    if (gathered.batch && gathered.queue != queue) flush();
    group->enter();
    const bool first = !gathered.batch;
    if (first) {
        takeBack(gathered);
        if (gathered.spare.empty()) {
            gathered.batch = std::make_shared<Batch>();
            gathered.batch->home = gathered.returns;
        } else {
            gathered.batch = std::move(gathered.spare.back());
            gathered.spare.pop_back();
        }
        gathered.queue = queue;
    }
    gathered.batch->items.push_back({group, std::move(block), giveBack});
    if (first && !dispatch::Queue::deferToBlockEnd(&NetCompletionBatch::flush)) flush();
}

void NetCompletionBatch::flush() {
    Gathered& gathered = tlsGathered;
    if (!gathered.batch) return;
    auto queue = std::move(gathered.queue);
    gathered.queue = nullptr;
    // The block holds only the batch's pointer: it fits in the function without an allocation.
    queue->async([batch = std::move(gathered.batch)] { run(batch); });
    gathered.batch = nullptr;
}

} // namespace qx
