/*
 * Counts wrong tries per code in two lists, one for codes not yet tried wrongly and one for the
 * rest, with an index by account over both. A check or a wrong try first drops expired codes, then
 * finds or starts its entry through entryFor. In a full table only an untried code gives way to
 * another account's.
 */
#include "CodeTries.h"

#include <algorithm>

namespace qx::server {

CodeTries::CodeTries(int triesPerCode, std::int64_t lifetimeMicroseconds, std::size_t maxCodes)
    : triesPerCode_(std::max(triesPerCode, 1)), lifetime_(lifetimeMicroseconds),
      maxCodes_(std::max<std::size_t>(maxCodes, 1)) {}

// With a lifetime of 10 at time 25, a code made at 14 goes and one made at 15 stays.
void CodeTries::expire(Order& order, std::int64_t now) {
    while (!order.empty() && order.front().madeAt < now - lifetime_)
        erase(order.begin());
}

void CodeTries::expire(std::int64_t now) {
    expire(untried_, now);
    expire(tried_, now);
}

void CodeTries::erase(Order::iterator it) {
    // The index goes first: its key is a view of the text in the node freed next.
    index_.erase(std::string_view(it->account));
    (it->tries > 0 ? tried_ : untried_).erase(it);
}

bool CodeTries::makeRoom() {
    if (index_.size() < maxCodes_) return true;
    if (untried_.empty()) return false;
    erase(untried_.begin());
    return true;
}

bool CodeTries::hasRoom(const std::string& account, std::int64_t now) {
    expire(now);
    return index_.size() < maxCodes_ || !untried_.empty() || index_.count(account) != 0;
}

bool CodeTries::made(const std::string& account, std::int64_t madeAt, std::int64_t now) {
    if (!hasRoom(account, now)) return false;
    // Taking out the account's old code first frees its place, so a replacement never costs
    // another account its entry.
    if (auto found = index_.find(account); found != index_.end()) erase(found->second);
    if (!makeRoom()) return false;
    untried_.push_back(Code{account, madeAt, 0});
    index_.emplace(std::string_view(untried_.back().account), std::prev(untried_.end()));
    return true;
}

std::optional<CodeTries::Order::iterator>
CodeTries::entryFor(const std::string& account, std::int64_t madeAt, std::int64_t now) {
    expire(now);
    auto found = index_.find(account);
    if (found != index_.end() && found->second->madeAt == madeAt) return found->second;
    // A code this table does not hold (made before a restart, or its untried entry made room
    // for another): its tries start now.
    if ((found == index_.end() || found->second->madeAt < madeAt) && made(account, madeAt, now))
        return std::prev(untried_.end());
    // A newer code is held, or there is no room: `dead` then answers true and `wrongTry` counts
    // nothing.
    return std::nullopt;
}

bool CodeTries::dead(const std::string& account, std::int64_t madeAt, std::int64_t now) {
    auto entry = entryFor(account, madeAt, now);
    return !entry || (*entry)->tries >= triesPerCode_;
}

void CodeTries::wrongTry(const std::string& account, std::int64_t madeAt, std::int64_t now) {
    auto entry = entryFor(account, madeAt, now);
    if (!entry) return;
    // Moved at the first wrong try, because erase picks the list by `tries`. Splicing keeps the
    // node, so the index stays valid.
    if ((*entry)->tries++ == 0) tried_.splice(tried_.end(), untried_, *entry);
}

} // namespace qx::server
