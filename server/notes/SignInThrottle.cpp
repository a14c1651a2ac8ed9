#include "SignInThrottle.h"

#include "ApiError.h"

#include <iterator>

namespace qx::server {

std::size_t SignInThrottle::recent(std::deque<std::int64_t>& times, std::int64_t now) const {
    while (!times.empty() && times.front() <= now - limits_.windowMicroseconds)
        times.pop_front();
    return times.size();
}

void SignInThrottle::refuseWhenOverLimit(const std::string& account, const std::string& address,
                                         std::int64_t now) {
    auto over = [&](std::map<std::string, std::deque<std::int64_t>>& counts, const std::string& key,
                    int limit) {
        auto it = counts.find(key);
        if (it == counts.end()) return false;
        const bool full = recent(it->second, now) >= static_cast<std::size_t>(limit);
        if (it->second.empty()) counts.erase(it);
        return full;
    };
    if (over(byAccount_, account, limits_.failuresPerAccount) ||
        over(byAddress_, address, limits_.failuresPerAddress))
        throw ApiError(codes::tooManyAttempts, "尝试次数过多，请稍后再试");
}

void SignInThrottle::recordFailure(const std::string& account, const std::string& address,
                                   std::int64_t now) {
    // Guesses at many account texts must not grow the counts for good: past a size, the
    // entries whose failures all left the window go.
    if (byAccount_.size() > kSweepAbove) sweep(byAccount_, now);
    if (byAddress_.size() > kSweepAbove) sweep(byAddress_, now);
    byAccount_[account].push_back(now);
    byAddress_[address].push_back(now);
}

void SignInThrottle::sweep(std::map<std::string, std::deque<std::int64_t>>& counts,
                           std::int64_t now) {
    for (auto it = counts.begin(); it != counts.end();)
        it = recent(it->second, now) == 0 ? counts.erase(it) : std::next(it);
}

bool SignInThrottle::codeIsDead(const std::string& account) const {
    auto it = wrongTries_.find(account);
    return it != wrongTries_.end() && it->second >= limits_.wrongTriesPerCode;
}

} // namespace qx::server
