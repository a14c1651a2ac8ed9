#pragma once
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>

// A push that first settles what earlier requests left owed (deletes decided here and not yet
// held by the server): the push runs whatever the settle made of it, and completes YES only
// when both did.
inline void QXSettleThenPush(std::function<void(std::function<void(bool)>)> settle,
                             std::function<void(std::function<void(bool)>)> push,
                             std::function<void(bool ok)> done) {
    settle([push = std::move(push), done = std::move(done)](bool settled) mutable {
        push([settled, done = std::move(done)](bool ok) {
            if (done) done(ok && settled);
        });
    });
}

// The keys of the settles (or deletes) on their way in this run, so one record is never settled
// twice at once. Held by a never-destroyed static of each user: a reply may still reach it
// while the program exits.
class QXKeysOnTheirWay {
public:
    // False when the key is on its way already.
    bool take(const std::string& key) {
        std::lock_guard lock(mutex_);
        return keys_.insert(key).second;
    }
    void release(const std::string& key) {
        std::lock_guard lock(mutex_);
        keys_.erase(key);
    }

private:
    std::mutex mutex_;
    std::set<std::string> keys_;
};
