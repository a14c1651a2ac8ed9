#pragma once
#include "platform/foundation/Executor.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

// A posted notification: a name, the object it concerns (may be null) and user information.
struct Notification {
    std::string name;
    std::shared_ptr<Object> object;
    Dictionary userInfo;
};

// Delivers posted notifications to observers that registered for a name (empty: any name) and
// optionally for one object (compared by identity; the observer does not keep it alive).
// An observer with a queue (any executor; dispatch queues are executors) gets the notification
// asynchronously on it; without a queue it is called synchronously on the posting thread.
class NotificationCenter {
public:
    using Token = std::uint64_t;
    using Block = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    Token addObserver(std::string name, const Object* object, ExecutorPtr queue, Block block);
    // After removal the block is not called again by later posts (a delivery already queued
    // on an observer's queue still checks and is dropped).
    void removeObserver(Token token);

    // Whether a post of this name would reach anyone (observers of the name or of every name),
    // so a poster can skip building a notification nobody reads.
    bool hasObservers(std::string_view name);

    void post(const Notification& notification);
    void post(std::string name, std::shared_ptr<Object> object = nullptr, Dictionary userInfo = {});

private:
    struct Observer {
        Token token;
        std::string name;
        const Object* object;
        ExecutorPtr queue;
        std::shared_ptr<Block> block;
        std::shared_ptr<std::atomic<bool>> live;
    };
    std::mutex mutex_;
    std::vector<Observer> observers_;
    Token next_ = 1;
};

} // namespace qx
