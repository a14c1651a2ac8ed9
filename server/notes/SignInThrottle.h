#pragma once
// Guessing limits of the sign-in and verification-code endpoints and of the share page's
// password form. Failures are counted in a sliding window: wrong passwords (and unknown
// accounts at sign-in) per account text, wrong codes per account text across codes and routes,
// and every failure per client address. Codes sent are counted per account text, per
// destination (the mailbox or phone however its text is spelled) and per client address. Each
// code also dies after a few wrong tries. A share link's wrong passwords lock the guessing
// address out of the link first, the link as a whole only at a much larger count.
//
// The counts live in memory, not in the database: a refused request's writes are rolled back,
// and the count of a refusal must stay. (A restart of the server clears them.) Every count is
// bounded (`RecentEvents`): clients rotating addresses or account texts push the oldest
// entries out instead of growing the server. The throttle has a lock of its own.
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>

#include "RecentEvents.h"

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
    // Codes sent to one mailbox or phone in one window, whatever the address asking and the
    // spelling of its text (letter case, the "086" prefix).
    int codesSentPerDestination = 10;
    // Wrong passwords at a share link's form: from one address, then from all together.
    int shareFailuresPerAddress = 10;
    int shareFailuresPerLink = 100;
    // Keys held per count (addresses, account texts, links); past it the oldest go.
    std::size_t entriesKept = 20'000;
};

class SignInThrottle {
public:
    // What a failure was a guess at: the password, or a verification code.
    enum class Guess { Password, Code };

    explicit SignInThrottle(const SignInLimits& limits);

    // Throws the refusal (code "TooManyAttempts", a message the client shows) when the account
    // used up its failures of any of `guesses`, or the address its failures, in the window
    // ending now.
    void refuseWhenOverLimit(std::initializer_list<Guess> guesses, const std::string& account,
                             const std::string& address, std::int64_t now);
    void recordFailure(Guess guess, const std::string& account, const std::string& address,
                       std::int64_t now);

    // Throws the refusal when the account text, its destination or the address had its codes
    // for the window; else counts this one for all three.
    void countCodeSent(const std::string& account, const std::string& address, std::int64_t now);

    // A new code for the account text: its count of wrong tries starts again (the count per
    // account in the window does not). A code lives shorter than the window, so the tries in
    // the window are the tries at the live code.
    void codeMade(const std::string& account);
    bool codeIsDead(const std::string& account, std::int64_t now);
    void wrongCode(const std::string& account, std::int64_t now);

    // The end of the lock on a share link's password form for `address` (microseconds), 0
    // when it is open to it: locked by the address's wrong passwords at the link, by its
    // failures of every kind, or by the link's wrong passwords from all addresses.
    std::int64_t shareLockedUntil(const std::string& link, const std::string& address,
                                  std::int64_t now);
    void recordShareFailure(const std::string& link, const std::string& address, std::int64_t now);

    // The number of keys in the fullest count (each is bounded by `entriesKept`).
    std::size_t entriesHeld() const;

private:
    RecentEvents& failuresOf(Guess guess) {
        return guess == Guess::Password ? passwordsByAccount_ : codesByAccount_;
    }

    mutable std::mutex mutex_;
    RecentEvents passwordsByAccount_;
    RecentEvents codesByAccount_;
    RecentEvents byAddress_;
    RecentEvents sentByAccount_;
    RecentEvents sentByDestination_;
    RecentEvents sentByAddress_;
    RecentEvents wrongTries_;
    RecentEvents shareByVisitor_;
    RecentEvents shareByLink_;
};

} // namespace qx::server
