#pragma once
// Guessing limits of the sign-in and verification-code endpoints, of team codes and of the
// share page's password form. Failures are counted in a sliding window: wrong passwords per
// existing account, wrong codes per account text across codes and routes, wrong team codes per
// session and per account, and every failure per client address. Codes sent are counted per
// account text, per destination (the mailbox or phone however its text is spelled) and per
// client address. Each code also dies after a few wrong tries, counted with the code itself.
// A share link's wrong passwords lock the guessing address out of the link first, the link as
// a whole only at a much larger count.
//
// The counts live in memory, not in the database: a refused request's writes are rolled back,
// and the count of a refusal must stay. (A restart of the server clears them.) Every count is
// bounded (`RecentEvents`, `CodeTries`). Counts per address may be pushed out by other
// addresses; counts that guard an account, a destination, a link or a team never are while
// near their limit: when such a count is full of keys near their limits, a new key is refused
// as if over its limit. The throttle has a lock of its own.
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>

#include "CodeTries.h"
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
    // How long a verification code lives: its wrong tries are kept that long.
    std::int64_t codeLifetimeMicroseconds = 10LL * 60 * 1'000'000;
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
    // Wrong team codes per session and per account (the address counts them with its other
    // failures).
    int teamCodeFailuresPerSession = 10;
    int teamCodeFailuresPerAccount = 20;
    // Keys held per count (addresses, account texts, links, live codes).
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
    // A failure at an account that could have been guessed (an existing account's password, a
    // live code): counted for the account and the address.
    void recordFailure(Guess guess, const std::string& account, const std::string& address,
                       std::int64_t now);
    // A failure at nothing to guess (an unknown account, no live code): counted for the address
    // alone, so made-up account texts fill no count that guards real accounts.
    void recordAddressFailure(const std::string& address, std::int64_t now);

    // Throws the refusal when the account text, its destination or the address had its codes
    // for the window, or no new code can be held now; else counts this one for all three.
    void countCodeSent(const std::string& account, const std::string& address, std::int64_t now);

    // A new code for the account text, made at `madeAt`: its count of wrong tries starts at 0
    // (the count per account in the window does not). Throws the refusal when it cannot be
    // held.
    void codeMade(const std::string& account, std::int64_t madeAt, std::int64_t now);
    // Whether the account text's code made at `madeAt` used up its wrong tries.
    bool codeIsDead(const std::string& account, std::int64_t madeAt, std::int64_t now);
    void wrongCode(const std::string& account, std::int64_t madeAt, std::int64_t now);

    // Team codes: throws the refusal when the session, the account or the address used up its
    // failures in the window; a wrong code counts for all three.
    void refuseTeamCodeGuess(const std::string& session, const std::string& account,
                             const std::string& address, std::int64_t now);
    void wrongTeamCode(const std::string& session, const std::string& account,
                       const std::string& address, std::int64_t now);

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
    CodeTries codeTries_;
    RecentEvents shareByVisitor_;
    RecentEvents shareByLink_;
    RecentEvents teamBySession_;
    RecentEvents teamByAccount_;
};

} // namespace qx::server
