/*
 * Observers sit in one list in registration order, guarded by a mutex. A post picks the matching
 * ones under the lock, then delivers without it, either directly or through the observer's queue.
 * Each observer's block and live flag are shared with its pending deliveries, so removal can
 * cancel a delivery that has not started while the block itself stays valid.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <array>
#include <atomic>

namespace qx {

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed, so code running during static destruction can still use it.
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
    // An unknown or already removed token is ignored.
    if (it == observers_.end()) return;
    *it->live = false;
    observers_.erase(it);
}

bool NotificationCenter::hasObservers(std::string_view name) {
    std::lock_guard lock(mutex_);
    // Looks at names only: an observer bound to a different object still counts, so true does not
    // promise a delivery.
    return std::any_of(observers_.begin(), observers_.end(),
                       [&](const Observer& o) { return o.name.empty() || o.name == name; });
}

void NotificationCenter::post(const Notification& notification) {
    // What delivering to a matching observer takes, copied under the lock. A post reaches few
    // observers: up to kInPlace are kept here, without a list or copies of their names.
    struct Delivery {
        ExecutorPtr queue;
        std::shared_ptr<Block> block;
        std::shared_ptr<std::atomic<bool>> live;
    };
    constexpr std::size_t kInPlace = 4;
    // The first four matches go here and the fifth onwards into the vector, which allocates
    // nothing until then.
    std::array<Delivery, kInPlace> inPlace;
    std::vector<Delivery> more;
    std::size_t count = 0;
    {
        std::lock_guard lock(mutex_);
        for (const auto& o : observers_) {
            if (!o.name.empty() && o.name != notification.name) continue;
            // A null object in the observer accepts any notification, including one without an
            // object.
            if (o.object && o.object != notification.object.get()) continue;
            Delivery d{o.queue, o.block, o.live};
            if (count < kInPlace)
                inPlace[count] = std::move(d);
            else
                more.push_back(std::move(d));
            ++count;
        }
    }
    // Observers run outside the lock, so they may add or remove observers themselves.
    auto deliver = [&notification](Delivery& d) {
        if (!d.queue) {
            // The flag is read just before the call, so an observer removed by an earlier one in
            // this same post is skipped.
            if (*d.live) (*d.block)(notification);
            return;
        }
        // The notification is captured by value because the poster's reference may be gone when
        // the queue runs this. Block and flag can be moved, as each delivery is used once.
        d.queue->async([block = std::move(d.block), live = std::move(d.live), notification] {
            if (*live) (*block)(notification);
        });
    };
    // Array first, then vector, which keeps registration order.
    for (std::size_t i = 0; i < std::min(count, kInPlace); ++i)
        deliver(inPlace[i]);
    for (auto& d : more)
        deliver(d);
}

void NotificationCenter::post(std::string name, std::shared_ptr<Object> object,
                              Dictionary userInfo) {
    post(Notification{std::move(name), std::move(object), std::move(userInfo)});
}

} // namespace qx
