#include "sync/QXUpdateTurns.h"

#include "platform/foundation/Log.h"
#include "sync/QXAccountRequests.h"

#include <atomic>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace {

struct Waiting {
    std::string account; // the session stored when the update was asked for
    std::function<void(QXUpdateTurns::Finish)> send;
    std::function<void()> fail;
};

// A record's entry exists while one of its updates is on its way; it holds those behind it.
struct Turns {
    std::mutex mutex;
    std::map<std::string, std::deque<Waiting>> records;
};

// Never destroyed: a reply may end a turn on another thread while the program exits.
Turns& turns() {
    static Turns& instance = *new Turns;
    return instance;
}

void failAll(std::deque<Waiting>& failed) {
    for (Waiting& waiting : failed)
        if (waiting.fail) waiting.fail();
}

QXUpdateTurns::Finish finisher(const std::string& key);

// Sends an update whose turn has come. A send that throws ends the turn as a failure (the
// updates behind it fail unsent), so the record is never left taken.
void leave(const std::string& key, Waiting& update, bool rethrow) {
    QXUpdateTurns::Finish finish = finisher(key);
    try {
        update.send(finish);
    } catch (...) {
        if (rethrow) {
            finish(false);
            throw;
        }
        qx::Log::write("qxnotes: an update could not be sent; its row stays changed");
        if (update.fail) update.fail();
        finish(false);
    }
}

// What the update on its way calls when it ends: the next one leaves, or all behind it fail.
// The next leaves only under the account it was asked for under, while that account is still
// the signed-in one: a reply that comes after a logout sends nothing of the account that left.
QXUpdateTurns::Finish finisher(const std::string& key) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    return [key, ended](bool answered) {
        if (ended->exchange(true)) return;
        Turns& all = turns();
        std::deque<Waiting> failed;
        std::optional<Waiting> next;
        {
            std::lock_guard lock(all.mutex);
            auto found = all.records.find(key);
            if (found == all.records.end()) return;
            if (answered && !found->second.empty() &&
                QXAccountRequests::maySend(found->second.front().account)) {
                next = std::move(found->second.front());
                found->second.pop_front();
            } else {
                failed = std::move(found->second);
                all.records.erase(found);
            }
        }
        if (next) return leave(key, *next, false);
        failAll(failed);
    };
}

} // namespace

void QXUpdateTurns::take(const std::string& key, std::function<void(Finish)> send,
                         std::function<void()> fail) {
    Waiting update{QXAccountRequests::currentAccount(), std::move(send), std::move(fail)};
    Turns& all = turns();
    {
        std::lock_guard lock(all.mutex);
        auto [found, first] = all.records.try_emplace(key);
        if (!first) {
            found->second.push_back(std::move(update));
            return;
        }
    }
    leave(key, update, true);
}

bool QXUpdateTurns::join(const std::string& key, std::function<void(Finish)> send,
                         std::function<void()> fail) {
    Turns& all = turns();
    std::lock_guard lock(all.mutex);
    auto found = all.records.find(key);
    if (found == all.records.end()) return false;
    found->second.push_back(
        Waiting{QXAccountRequests::currentAccount(), std::move(send), std::move(fail)});
    return true;
}

bool QXUpdateTurns::isTaken(const std::string& key) {
    Turns& all = turns();
    std::lock_guard lock(all.mutex);
    return all.records.count(key) > 0;
}

void QXUpdateTurns::endAccount(const std::string& account) {
    Turns& all = turns();
    std::deque<Waiting> failed;
    {
        std::lock_guard lock(all.mutex);
        for (auto& [key, behind] : all.records) {
            std::deque<Waiting> kept;
            for (Waiting& waiting : behind)
                (waiting.account == account ? failed : kept).push_back(std::move(waiting));
            behind = std::move(kept);
        }
    }
    failAll(failed);
}

std::size_t QXUpdateTurns::waiting() {
    Turns& all = turns();
    std::lock_guard lock(all.mutex);
    std::size_t count = 0;
    for (const auto& [key, behind] : all.records)
        count += behind.size();
    return count;
}
