#include "CodeTries.h"

#include <algorithm>

namespace qx::server {

CodeTries::CodeTries(int triesPerCode, std::int64_t lifetimeMicroseconds, std::size_t maxCodes)
    : triesPerCode_(std::max(triesPerCode, 1)), lifetime_(lifetimeMicroseconds),
      maxCodes_(std::max<std::size_t>(maxCodes, 1)) {}

void CodeTries::expire(std::int64_t now) {
    while (!order_.empty() && order_.front().madeAt < now - lifetime_)
        erase(order_.begin());
}

void CodeTries::erase(Order::iterator it) {
    index_.erase(std::string_view(it->account));
    order_.erase(it);
}

bool CodeTries::hasRoom(const std::string& account, std::int64_t now) {
    expire(now);
    return index_.size() < maxCodes_ || index_.count(account) != 0;
}

bool CodeTries::made(const std::string& account, std::int64_t madeAt, std::int64_t now) {
    if (!hasRoom(account, now)) return false;
    if (auto found = index_.find(account); found != index_.end()) erase(found->second);
    order_.push_back(Code{account, madeAt, 0});
    index_.emplace(std::string_view(order_.back().account), std::prev(order_.end()));
    return true;
}

CodeTries::Order::iterator CodeTries::entryFor(const std::string& account, std::int64_t madeAt,
                                               std::int64_t now) {
    expire(now);
    auto found = index_.find(account);
    if (found != index_.end() && found->second->madeAt == madeAt) return found->second;
    // A code this table never saw made (the server restarted since): its tries start now.
    if (found == index_.end() || found->second->madeAt < madeAt) {
        if (made(account, madeAt, now)) return std::prev(order_.end());
    }
    return order_.end();
}

bool CodeTries::dead(const std::string& account, std::int64_t madeAt, std::int64_t now) {
    auto it = entryFor(account, madeAt, now);
    return it == order_.end() || it->tries >= triesPerCode_;
}

void CodeTries::wrongTry(const std::string& account, std::int64_t madeAt, std::int64_t now) {
    auto it = entryFor(account, madeAt, now);
    if (it != order_.end()) ++it->tries;
}

} // namespace qx::server
