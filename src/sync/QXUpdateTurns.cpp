#include "sync/QXUpdateTurns.h"

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace {

struct Waiting {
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

// What the update on its way calls when it ends: the next one leaves, or all behind it fail.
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
            if (answered && !found->second.empty()) {
                next = std::move(found->second.front());
                found->second.pop_front();
            } else {
                failed = std::move(found->second);
                all.records.erase(found);
            }
        }
        if (next) return next->send(finisher(key));
        for (Waiting& waiting : failed)
            if (waiting.fail) waiting.fail();
    };
}

} // namespace

void QXUpdateTurns::take(const std::string& key, std::function<void(Finish)> send,
                         std::function<void()> fail) {
    Turns& all = turns();
    {
        std::lock_guard lock(all.mutex);
        auto [found, first] = all.records.try_emplace(key);
        if (!first) {
            found->second.push_back({std::move(send), std::move(fail)});
            return;
        }
    }
    send(finisher(key));
}

std::size_t QXUpdateTurns::waiting() {
    Turns& all = turns();
    std::lock_guard lock(all.mutex);
    std::size_t count = 0;
    for (const auto& [key, behind] : all.records)
        count += behind.size();
    return count;
}
