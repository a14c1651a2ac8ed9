#include "http/NetCompletionBatch.h"

#include "platform/foundation/Log.h"

#include <mutex>
#include <utility>
#include <vector>

namespace qx {

namespace {

// Completion blocks that have run, on their way back to the thread that made them.
struct SpentBlocks {
    std::mutex mutex;
    std::vector<dispatch::Block> blocks;
};

// More than this many waiting to go back (the handing thread has gone quiet) and the
// completion queue frees them itself: a quiet thread holds at most this many small bodies.
constexpr std::size_t kMaxSpent = 64;

struct Item {
    std::shared_ptr<dispatch::Group> group;
    dispatch::Block block;
    bool giveBack = false;
};

// The calling thread's gathered completions, all bound for one queue.
struct Gathered {
    dispatch::QueuePtr queue;
    std::vector<Item> items;
    std::shared_ptr<SpentBlocks> spent = std::make_shared<SpentBlocks>();
};

thread_local Gathered tlsGathered;

// Frees, on the calling thread, the blocks it handed over earlier and that have run since.
void freeSpent(SpentBlocks& spent) {
    std::vector<dispatch::Block> blocks;
    {
        std::lock_guard lock(spent.mutex);
        if (spent.blocks.empty()) return;
        blocks.swap(spent.blocks);
    }
}

// On the completion queue: runs each completion in order; one that throws loses only itself.
void runItems(std::vector<Item>& items, const std::shared_ptr<SpentBlocks>& spent) {
    for (auto& item : items) {
        try {
            item.block();
        } catch (const std::exception& e) {
            Log::format("networking: a completion handler threw: %s", e.what());
        } catch (...) {
            Log::write("networking: a completion handler threw");
        }
        item.group->leave();
    }
    std::lock_guard lock(spent->mutex);
    for (auto& item : items) {
        if (!item.giveBack || spent->blocks.size() >= kMaxSpent) continue; // freed here
        spent->blocks.push_back(std::move(item.block));
    }
}

} // namespace

void NetCompletionBatch::post(const std::shared_ptr<dispatch::Group>& group,
                              const dispatch::QueuePtr& queue, dispatch::Block block,
                              bool giveBack) {
    Gathered& gathered = tlsGathered;
    if (!gathered.items.empty() && gathered.queue != queue) flush();
    group->enter();
    const bool first = gathered.items.empty();
    gathered.queue = queue;
    gathered.items.push_back({group, std::move(block), giveBack});
    if (first && !dispatch::Queue::deferToBlockEnd(&NetCompletionBatch::flush)) flush();
}

void NetCompletionBatch::flush() {
    Gathered& gathered = tlsGathered;
    if (gathered.items.empty()) return;
    freeSpent(*gathered.spent);
    std::vector<Item> items;
    items.swap(gathered.items);
    auto queue = std::move(gathered.queue);
    gathered.queue = nullptr;
    queue->async(
        [items = std::move(items), spent = gathered.spent]() mutable { runItems(items, spent); });
}

} // namespace qx
