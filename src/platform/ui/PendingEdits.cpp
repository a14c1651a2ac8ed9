/*
 * Keeps one ordered list of weak pointers to screens with edits, and walks it to make them store.
 * Expired entries are swept out whenever a holder is added or removed, the edits are stored or the
 * live ones are counted.
 */
#include "platform/ui/PendingEdits.h"

#include <algorithm>
#include <vector>

namespace qx::ui {
namespace {
std::vector<std::weak_ptr<PendingEditsHolder>>& holders() {
    static std::vector<std::weak_ptr<PendingEditsHolder>> list;
    return list;
}
void dropExpired() {
    auto& list = holders();
    list.erase(std::remove_if(list.begin(), list.end(), [](auto& w) { return w.expired(); }),
               list.end());
}
} // namespace

void PendingEdits::add(const std::shared_ptr<PendingEditsHolder>& holder) {
    dropExpired();
    if (holder) holders().push_back(holder);
}

void PendingEdits::remove(const PendingEditsHolder* holder) {
    auto& list = holders();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [holder](auto& w) {
                                  auto live = w.lock();
                                  return !live || live.get() == holder;
                              }),
               list.end());
}

void PendingEdits::storeAll() {
    dropExpired();
    // A copy: a holder may close its screen (and leave the list) while storing.
    auto list = holders();
    // Locking keeps a holder alive through its own call; one destroyed by an earlier holder's
    // store is passed over.
    for (auto& weak : list)
        if (auto holder = weak.lock()) holder->storePendingEditsLocally();
}

int PendingEdits::count() {
    dropExpired();
    return static_cast<int>(holders().size());
}

} // namespace qx::ui
