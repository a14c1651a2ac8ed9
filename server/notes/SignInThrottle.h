#pragma once
// Guessing limits of the sign-in and verification-code endpoints. Failures are counted in a
// sliding window: wrong passwords (and unknown accounts at sign-in) per account text, wrong
// codes per account text across codes and routes, and every failure per client address. Codes
// sent are counted per account text too. Each code also dies after a few wrong tries. The
// counts live in memory, not in the database: a refused request's writes are rolled back, and
// the count of a refusal must stay. (A restart of the server clears them.) Used under the
// server's one lock.
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <string>

namespace qx::server {

struct SignInLimits {
    // Failed sign-ins by password allowed in one window per account text before further
    // sign-ins are refused, and failures of every kind per client address (across accounts).
    int failuresPerAccount = 10;
    int failuresPerAddress = 30;
    std::int64_t windowMicroseconds = 15LL * 60 * 1'000'000;
    // Wrong tries a verification code survives; the next try fails even with the right code.
    int wrongTriesPerCode = 5;
    // Wrong codes per account text in one window, whatever the code and the route; past it
    // every code route of the account is refused.
    int wrongCodesPerAccount = 10;
    // Codes made per account text in one window; past it sending is refused.
    int codesSentPerAccount = 5;
    // Codes made at the request of one client address in one window, whatever the account
    // text: one address may not spray codes over many accounts.
    int codesSentPerAddress = 10;
};

class SignInThrottle {
public:
    // What a failure was a guess at: the password, or a verification code.
    enum class Guess { Password, Code };

    explicit SignInThrottle(SignInLimits limits) : limits_(limits) {}

    // Throws the refusal (code "TooManyAttempts", a message the client shows) when the account
    // used up its failures of any of `guesses`, or the address its failures, in the window
    // ending now.
    void refuseWhenOverLimit(std::initializer_list<Guess> guesses, const std::string& account,
                             const std::string& address, std::int64_t now);
    void recordFailure(Guess guess, const std::string& account, const std::string& address,
                       std::int64_t now);

    // Throws the refusal when the account or the address had its codes for the window; else
    // counts this one for both.
    void countCodeSent(const std::string& account, const std::string& address, std::int64_t now);

    // A new code for the account text: its count of wrong tries starts again (the count per
    // account in the window does not).
    void codeMade(const std::string& account) { wrongTries_.erase(account); }
    bool codeIsDead(const std::string& account) const;
    void wrongCode(const std::string& account) { ++wrongTries_[account]; }

private:
    using Counts = std::map<std::string, std::deque<std::int64_t>>;
    static constexpr std::size_t kSweepAbove = 10'000;
    // Drops the entries older than the window; answers how many are left.
    std::size_t recent(std::deque<std::int64_t>& times, std::int64_t now) const;
    bool over(Counts& counts, const std::string& key, int limit, std::int64_t now) const;
    void add(Counts& counts, const std::string& key, std::int64_t now);
    void sweep(Counts& counts, std::int64_t now);
    Counts& failuresOf(Guess guess) {
        return guess == Guess::Password ? byAccount_ : codesByAccount_;
    }
    int limitOf(Guess guess) const {
        return guess == Guess::Password ? limits_.failuresPerAccount : limits_.wrongCodesPerAccount;
    }

    SignInLimits limits_;
    Counts byAccount_;
    Counts codesByAccount_;
    Counts byAddress_;
    Counts sentByAccount_;
    Counts sentByAddress_;
    std::map<std::string, int> wrongTries_;
};

} // namespace qx::server
