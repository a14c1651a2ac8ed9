#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <atomic>

namespace qx {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter(); // lives for the process
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, const Object* object,
                                                          ExecutorPtr queue, Block block) {
    std::lock_guard lock(mutex_);
    Token token = next_++;
    observers_.push_back(Observer{token, std::move(name), object, std::move(queue),
                                  std::make_shared<Block>(std::move(block)),
                                  std::make_shared<std::atomic<bool>>(true)});
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(observers_.begin(), observers_.end(),
                           [&](const Observer& o) { return o.token == token; });
    if (it == observers_.end()) return;
    *it->live = false;
    observers_.erase(it);
}

bool NotificationCenter::hasObservers(std::string_view name) {
    std::lock_guard lock(mutex_);
    return std::any_of(observers_.begin(), observers_.end(),
                       [&](const Observer& o) { return o.name.empty() || o.name == name; });
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<Observer> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto& o : observers_) {
            if (!o.name.empty() && o.name != notification.name) continue;
            if (o.object && o.object != notification.object.get()) continue;
            matching.push_back(o);
        }
    }
    // Observers run outside the lock, so they may add or remove observers themselves.
    for (auto& o : matching) {
        if (!o.queue) {
            if (*o.live) (*o.block)(notification);
            continue;
        }
        o.queue->async([o, notification] {
            if (*o.live) (*o.block)(notification);
        });
    }
}

void NotificationCenter::post(std::string name, std::shared_ptr<Object> object,
                              Dictionary userInfo) {
    post(Notification{std::move(name), std::move(object), std::move(userInfo)});
}

} // namespace qx
