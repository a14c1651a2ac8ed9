#include "sync/QXOutboxSender.h"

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
    std::string account; // the session stored when the step was asked for
    QXOutboxSender::Step send;
    std::function<void()> fail;
    QXOutboxSender::Behind behind = QXOutboxSender::Behind::Answered;
};

// A record's lane exists while one of its steps is on its way; it holds those behind it.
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

QXOutboxSender::Finish finisher(const std::string& key);
void end(const std::string& key, bool answered);

// Sends a step whose turn has come. A step that throws ends the turn as a failure (the steps
// behind it fail unsent), so the record is never left taken.
void leave(const std::string& key, Waiting& step, bool rethrow) {
    QXOutboxSender::Finish finish = finisher(key);
    try {
        step.send(finish);
    } catch (...) {
        if (rethrow) {
            finish(false);
            throw;
        }
        qx::Log::write("qxnotes: a request could not be sent; its change stays stored");
        if (step.fail) step.fail();
        finish(false);
    }
}

// Ends the turn on its way: the next step leaves, or all behind it fail. The next leaves only
// under the account it was asked for under, while that account is still the signed-in one: a
// reply that comes after a logout sends nothing of the account that left.
void end(const std::string& key, bool answered) {
    Turns& all = turns();
    std::deque<Waiting> failed;
    std::optional<Waiting> next;
    {
        std::lock_guard lock(all.mutex);
        auto found = all.records.find(key);
        if (found == all.records.end()) return;
        std::deque<Waiting>& behind = found->second;
        if (!answered) {
            // Only the steps that leave after anything stay (a delete).
            std::deque<Waiting> kept;
            for (Waiting& waiting : behind)
                (waiting.behind == QXOutboxSender::Behind::Anything ? kept : failed)
                    .push_back(std::move(waiting));
            behind = std::move(kept);
        }
        if (!behind.empty() && QXAccountRequests::maySend(behind.front().account)) {
            next = std::move(behind.front());
            behind.pop_front();
        } else {
            for (Waiting& waiting : behind)
                failed.push_back(std::move(waiting));
            all.records.erase(found);
        }
    }
    if (next) return leave(key, *next, false);
    failAll(failed);
}

// What the step on its way calls when it ends; only its first call counts.
QXOutboxSender::Finish finisher(const std::string& key) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    return [key, ended](bool answered) {
        if (!ended->exchange(true)) end(key, answered);
    };
}

} // namespace

void QXOutboxSender::send(const std::string& key, Step send, std::function<void()> fail,
                          Behind behind) {
    Waiting step{QXAccountRequests::currentAccount(), std::move(send), std::move(fail), behind};
    Turns& all = turns();
    {
        std::lock_guard lock(all.mutex);
        auto [found, first] = all.records.try_emplace(key);
        if (!first) {
            found->second.push_back(std::move(step));
            return;
        }
    }
    leave(key, step, true);
}

bool QXOutboxSender::sendAfter(const std::string& key, Step send, std::function<void()> fail) {
    Turns& all = turns();
    std::lock_guard lock(all.mutex);
    auto found = all.records.find(key);
    if (found == all.records.end()) return false;
    found->second.push_back(
        Waiting{QXAccountRequests::currentAccount(), std::move(send), std::move(fail)});
    return true;
}

bool QXOutboxSender::claim(const std::string& key) {
    Turns& all = turns();
    std::lock_guard lock(all.mutex);
    return all.records.try_emplace(key).second;
}

void QXOutboxSender::release(const std::string& key, bool answered) {
    end(key, answered);
}

bool QXOutboxSender::isSending(const std::string& key) {
    Turns& all = turns();
    std::lock_guard lock(all.mutex);
    return all.records.count(key) > 0;
}

void QXOutboxSender::endAccount(const std::string& account) {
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

std::size_t QXOutboxSender::waiting() {
    Turns& all = turns();
    std::lock_guard lock(all.mutex);
    std::size_t count = 0;
    for (const auto& [key, behind] : all.records)
        count += behind.size();
    return count;
}
