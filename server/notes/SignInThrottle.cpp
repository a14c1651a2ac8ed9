#include "SignInThrottle.h"

#include "ApiError.h"

#include <iterator>

namespace qx::server {

namespace {
constexpr const char* kTooManyTries = "尝试次数过多，请稍后再试";
constexpr const char* kTooManyCodes = "验证码发送过于频繁，请稍后再试";
} // namespace

std::size_t SignInThrottle::recent(std::deque<std::int64_t>& times, std::int64_t now) const {
    while (!times.empty() && times.front() <= now - limits_.windowMicroseconds)
        times.pop_front();
    return times.size();
}

bool SignInThrottle::over(Counts& counts, const std::string& key, int limit,
                          std::int64_t now) const {
    auto it = counts.find(key);
    if (it == counts.end()) return false;
    const bool full = recent(it->second, now) >= static_cast<std::size_t>(limit);
    if (it->second.empty()) counts.erase(it);
    return full;
}

void SignInThrottle::add(Counts& counts, const std::string& key, std::int64_t now) {
    // Guesses at many account texts must not grow the counts for good: past a size, the
    // entries whose times all left the window go.
    if (counts.size() > kSweepAbove) sweep(counts, now);
    counts[key].push_back(now);
}

void SignInThrottle::refuseWhenOverLimit(std::initializer_list<Guess> guesses,
                                         const std::string& account, const std::string& address,
                                         std::int64_t now) {
    bool full = over(byAddress_, address, limits_.failuresPerAddress, now);
    for (Guess guess : guesses)
        full = full || over(failuresOf(guess), account, limitOf(guess), now);
    if (full) throw ApiError(codes::tooManyAttempts, kTooManyTries);
}

void SignInThrottle::recordFailure(Guess guess, const std::string& account,
                                   const std::string& address, std::int64_t now) {
    add(failuresOf(guess), account, now);
    add(byAddress_, address, now);
}

void SignInThrottle::countCodeSent(const std::string& account, const std::string& address,
                                   std::int64_t now) {
    if (over(sentByAccount_, account, limits_.codesSentPerAccount, now) ||
        over(sentByAddress_, address, limits_.codesSentPerAddress, now))
        throw ApiError(codes::tooManyAttempts, kTooManyCodes);
    add(sentByAccount_, account, now);
    add(sentByAddress_, address, now);
}

void SignInThrottle::sweep(Counts& counts, std::int64_t now) {
    for (auto it = counts.begin(); it != counts.end();)
        it = recent(it->second, now) == 0 ? counts.erase(it) : std::next(it);
}

bool SignInThrottle::codeIsDead(const std::string& account) const {
    auto it = wrongTries_.find(account);
    return it != wrongTries_.end() && it->second >= limits_.wrongTriesPerCode;
}

} // namespace qx::server
