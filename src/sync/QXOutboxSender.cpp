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

// Sends a step whose turn has come. A step that throws ends the turn as a failure (the steps
// behind it fail unsent), so the record is never left taken.
void leave(Waiting& step, const QXOutboxSender::Turn& turn, bool rethrow) {
    try {
        step.send(turn);
    } catch (...) {
        if (rethrow) {
            turn(false);
            throw;
        }
        qx::Log::write("qxnotes: a request could not be sent; its change stays stored");
        if (step.fail) step.fail();
        turn(false);
    }
}

// Ends the turn on its way: answers the next step to leave, or fails all behind it. The next
// leaves only under the account it was asked for under, while that account is still the
// signed-in one: a reply that comes after a logout sends nothing of the account that left.
std::optional<Waiting> advance(const std::string& key, bool answered) {
    Turns& all = turns();
    std::deque<Waiting> failed;
    std::optional<Waiting> next;
    {
        std::lock_guard lock(all.mutex);
        auto found = all.records.find(key);
        if (found == all.records.end()) return std::nullopt;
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
    failAll(failed);
    return next;
}

} // namespace

QXOutboxSender::Turn::Turn(std::string record, std::shared_ptr<const Turn> held)
    : record_(std::move(record)), ended_(std::make_shared<std::atomic<bool>>(false)),
      held_(std::move(held)) {}

void QXOutboxSender::Turn::operator()(bool answered) const {
    if (ended_->exchange(true)) return;
    // The step that leaves next may destroy this copy of the turn (its holder): what is still
    // needed is taken first.
    const std::string record = record_;
    const std::shared_ptr<const Turn> held = held_;
    if (auto next = advance(record, answered)) leave(*next, Turn(record), false);
    if (held) (*held)(answered);
}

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
    leave(step, Turn(key), true);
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

std::optional<QXOutboxSender::Turn> QXOutboxSender::claim(const std::string& key) {
    Turns& all = turns();
    std::lock_guard lock(all.mutex);
    if (!all.records.try_emplace(key).second) return std::nullopt;
    return Turn(key);
}

std::optional<QXOutboxSender::Turn> QXOutboxSender::claimWhileHolding(const std::string& key,
                                                                      const Turn& held) {
    Turns& all = turns();
    std::lock_guard lock(all.mutex);
    if (!all.records.try_emplace(key).second) return std::nullopt;
    return Turn(key, std::make_shared<const Turn>(held));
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

std::size_t QXOutboxSender::taken() {
    Turns& all = turns();
    std::lock_guard lock(all.mutex);
    return all.records.size();
}
