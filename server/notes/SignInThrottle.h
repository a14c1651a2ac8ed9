#pragma once
// Guessing limits of the sign-in endpoints: failed sign-ins per account and per client address
// in a sliding window, and wrong tries of each verification code. The counts live in memory,
// not in the database: a refused request's writes are rolled back, and the count of a refusal
// must stay. (A restart of the server clears them.) Used under the server's one lock.
#include <cstdint>
#include <deque>
#include <map>
#include <string>

namespace qx::server {

struct SignInLimits {
    // Failed sign-ins (by password or code) allowed in one window before further sign-ins are
    // refused: per account text, and per client address (across accounts).
    int failuresPerAccount = 10;
    int failuresPerAddress = 30;
    std::int64_t windowMicroseconds = 15LL * 60 * 1'000'000;
    // Wrong tries a verification code survives; the next try fails even with the right code.
    int wrongTriesPerCode = 5;
};

class SignInThrottle {
public:
    explicit SignInThrottle(SignInLimits limits) : limits_(limits) {}

    // Throws the refusal (code "TooManyAttempts", a message the client shows) when the account
    // or the address used up its failures in the window ending now.
    void refuseWhenOverLimit(const std::string& account, const std::string& address,
                             std::int64_t now);
    void recordFailure(const std::string& account, const std::string& address, std::int64_t now);

    // A new code for the account text: its count of wrong tries starts again.
    void codeMade(const std::string& account) { wrongTries_.erase(account); }
    bool codeIsDead(const std::string& account) const;
    void wrongCode(const std::string& account) { ++wrongTries_[account]; }

private:
    static constexpr std::size_t kSweepAbove = 10'000;
    // Drops the failures older than the window; answers how many are left.
    std::size_t recent(std::deque<std::int64_t>& times, std::int64_t now) const;
    void sweep(std::map<std::string, std::deque<std::int64_t>>& counts, std::int64_t now);

    SignInLimits limits_;
    std::map<std::string, std::deque<std::int64_t>> byAccount_;
    std::map<std::string, std::deque<std::int64_t>> byAddress_;
    std::map<std::string, int> wrongTries_;
};

} // namespace qx::server
