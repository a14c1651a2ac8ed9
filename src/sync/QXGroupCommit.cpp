#include "sync/QXGroupCommit.h"

#include "sync/QXRecordStore.h"
#include "sync/QXReplacedNoteIds.h"

#include "platform/dispatch/Queue.h"

#include <utility>
#include <vector>

namespace {

struct Entry {
    std::function<bool()> store;
    std::function<void(bool)> after;
};

// Touched on the main thread only; never destroyed (a reply may queue a write while the program
// exits).
std::vector<Entry>& queued() {
    static auto& entries = *new std::vector<Entry>;
    return entries;
}

// Runs the writes in one transaction. The replaced note ids they asked for are put on disk
// just before it commits (one rewrite for the batch, none when no journal needs them), so a
// journal naming a temporary id finds its note whatever moment the program dies.
bool storeInOneCommit(const std::function<bool()>& writes) {
    return QXRecordStore::inTransaction([&] {
        if (!writes()) return false;
        QXReplacedNoteIds::writePending();
        return true;
    });
}

void flush() {
    std::vector<Entry> batch;
    batch.swap(queued());
    std::vector<bool> stored(batch.size(), true);
    const bool whole = storeInOneCommit([&] {
        for (auto& entry : batch)
            if (!entry.store()) return false;
        return true;
    });
    if (!whole) {
        for (std::size_t i = 0; i < batch.size(); ++i)
            stored[i] = storeInOneCommit(batch[i].store);
    }
    for (std::size_t i = 0; i < batch.size(); ++i)
        if (batch[i].after) batch[i].after(stored[i]);
}

} // namespace

void QXGroupCommit::add(std::function<bool()> store, std::function<void(bool stored)> after) {
    if (!qx::dispatch::Queue::isMainThread()) {
        const bool stored = storeInOneCommit(store);
        if (after) after(stored);
        return;
    }
    auto& entries = queued();
    entries.push_back({std::move(store), std::move(after)});
    if (entries.size() == 1) qx::dispatch::Queue::main()->async(flush);
}
