/*
 * Keeps the counts that decide when sign-ins, code sending, team codes and share passwords are
 * refused. Callers ask first, through a method that throws or reports a lock, and record a failure
 * afterwards; countCodeSent does both in one step. All counts sit behind one mutex, which is not
 * recursive, so no public method may call another. The failures per address are shared by
 * password, code, team and share guesses, so trouble in one place uses up the allowance of the
 * others. Time always comes from the caller as `now`.
 */
#include "SignInThrottle.h"

#include "ApiError.h"

#include <algorithm>

namespace qx::server {

namespace {

// Both messages go out under the same error code, so only the text tells a client which limit it
// met.
constexpr const char* kTooManyTries = "尝试次数过多，请稍后再试";
constexpr const char* kTooManyCodes = "验证码发送过于频繁，请稍后再试";

// Where a code for the account text goes: mail domains and (in practice) mailboxes ignore
// letter case, and "086" only prefixes the phone's own number.
std::string destinationOf(const std::string& account) {
    std::string out = account;
    // Only 14 digits starting with 086 lose the prefix: "08612345678901" becomes "12345678901".
    // Shorter numbers and texts with other characters keep it.
    if (out.size() == 14 && out.rfind("086", 0) == 0 &&
        out.find_first_not_of("0123456789") == std::string::npos)
        out.erase(0, 3);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

namespace {
// Counts of what a client holds may push each other out; counts that guard someone else hold.
constexpr auto kClients = RecentEvents::Eviction::Oldest;
constexpr auto kGuarded = RecentEvents::Eviction::FarBelowLimit;
} // namespace

// Each count gets `entriesKept` for itself, so the default of 20,000 allows up to 220,000 keys
// over the eleven counts. codeTries_ alone runs on the code lifetime instead of the window.
SignInThrottle::SignInThrottle(const SignInLimits& l)
    : passwordsByAccount_(l.failuresPerAccount, l.windowMicroseconds, l.entriesKept, kGuarded),
      codesByAccount_(l.wrongCodesPerAccount, l.windowMicroseconds, l.entriesKept, kGuarded),
      byAddress_(l.failuresPerAddress, l.windowMicroseconds, l.entriesKept, kClients),
      sentByAccount_(l.codesSentPerAccount, l.windowMicroseconds, l.entriesKept, kGuarded),
      sentByDestination_(l.codesSentPerDestination, l.windowMicroseconds, l.entriesKept, kGuarded),
      sentByAddress_(l.codesSentPerAddress, l.windowMicroseconds, l.entriesKept, kClients),
      codeTries_(l.wrongTriesPerCode, l.codeLifetimeMicroseconds, l.entriesKept),
      shareByVisitor_(l.shareFailuresPerAddress, l.windowMicroseconds, l.entriesKept, kClients),
      shareByLink_(l.shareFailuresPerLink, l.windowMicroseconds, l.entriesKept, kGuarded),
      teamBySession_(l.teamCodeFailuresPerSession, l.windowMicroseconds, l.entriesKept, kGuarded),
      teamByAccount_(l.teamCodeFailuresPerAccount, l.windowMicroseconds, l.entriesKept, kGuarded) {}

void SignInThrottle::refuseWhenOverLimit(std::initializer_list<Guess> guesses,
                                         const std::string& account, const std::string& address,
                                         std::int64_t now) {
    std::lock_guard lock(mutex_);
    // One full count is enough to refuse. Nothing is added here, so a refused request does not
    // count as a further failure.
    bool full = byAddress_.full(address, now);
    for (Guess guess : guesses)
        full = full || failuresOf(guess).full(account, now);
    if (full) throw ApiError(codes::tooManyAttempts, kTooManyTries);
}

void SignInThrottle::recordFailure(Guess guess, const std::string& account,
                                   const std::string& address, std::int64_t now) {
    std::lock_guard lock(mutex_);
    failuresOf(guess).add(account, now);
    // Added directly rather than through recordAddressFailure, which would lock the mutex a second
    // time. With the default limits, 10 wrong passwords at each of three accounts use up the
    // address's 30.
    byAddress_.add(address, now);
}

void SignInThrottle::recordAddressFailure(const std::string& address, std::int64_t now) {
    std::lock_guard lock(mutex_);
    byAddress_.add(address, now);
}

void SignInThrottle::countCodeSent(const std::string& account, const std::string& address,
                                   std::int64_t now) {
    const std::string destination = destinationOf(account);
    std::lock_guard lock(mutex_);
    // All checks come before the first add, so a refused request uses up none of the three
    // allowances. By default three spellings of one mailbox could ask for 5 codes each, but their
    // shared destination stops them at 10.
    if (sentByAccount_.full(account, now) || sentByDestination_.full(destination, now) ||
        sentByAddress_.full(address, now) || !codeTries_.hasRoom(account, now))
        throw ApiError(codes::tooManyAttempts, kTooManyCodes);
    // Still under the lock taken for the checks, so two simultaneous requests can't both take the
    // last place.
    sentByAccount_.add(account, now);
    sentByDestination_.add(destination, now);
    sentByAddress_.add(address, now);
}

void SignInThrottle::codeMade(const std::string& account, std::int64_t madeAt, std::int64_t now) {
    std::lock_guard lock(mutex_);
    // Can fail even after countCodeSent passed, because the lock is released between the two calls
    // and other codes may have taken the room.
    if (!codeTries_.made(account, madeAt, now))
        throw ApiError(codes::tooManyAttempts, kTooManyCodes);
}

bool SignInThrottle::codeIsDead(const std::string& account, std::int64_t madeAt, std::int64_t now) {
    std::lock_guard lock(mutex_);
    // The account text and `madeAt` together name the code, so pass the same `madeAt` that was
    // given to codeMade.
    return codeTries_.dead(account, madeAt, now);
}

void SignInThrottle::wrongCode(const std::string& account, std::int64_t madeAt, std::int64_t now) {
    std::lock_guard lock(mutex_);
    // Counts against this one code only; the account's and address's windows are counted by
    // recordFailure.
    codeTries_.wrongTry(account, madeAt, now);
}

void SignInThrottle::refuseTeamCodeGuess(const std::string& session, const std::string& account,
                                         const std::string& address, std::int64_t now) {
    std::lock_guard lock(mutex_);
    if (teamBySession_.full(session, now) || teamByAccount_.full(account, now) ||
        byAddress_.full(address, now))
        throw ApiError(codes::tooManyAttempts, kTooManyTries);
}

void SignInThrottle::wrongTeamCode(const std::string& session, const std::string& account,
                                   const std::string& address, std::int64_t now) {
    std::lock_guard lock(mutex_);
    // By default a session is refused after 10 wrong codes and a fresh one gives 10 more, but then
    // the account's 20 are spent whatever the session.
    teamBySession_.add(session, now);
    teamByAccount_.add(account, now);
    byAddress_.add(address, now);
}

namespace {
// One visitor of one link; the newline keeps a link and an address from running together.
std::string visitorKey(const std::string& link, const std::string& address) {
    return link + '\n' + address;
}
} // namespace

std::int64_t SignInThrottle::shareLockedUntil(const std::string& link, const std::string& address,
                                              std::int64_t now) {
    std::lock_guard lock(mutex_);
    // The latest of the three ends wins, since the form stays shut while any count is full. Unlike
    // the other checks this returns the time instead of throwing.
    return std::max({shareByVisitor_.fullUntil(visitorKey(link, address), now),
                     byAddress_.fullUntil(address, now), shareByLink_.fullUntil(link, now)});
}

void SignInThrottle::recordShareFailure(const std::string& link, const std::string& address,
                                        std::int64_t now) {
    std::lock_guard lock(mutex_);
    // By default 10 failures shut this address out of this link only, 30 over all links shut it
    // out everywhere, and ten addresses spending 10 each lock the link for everyone.
    shareByVisitor_.add(visitorKey(link, address), now);
    byAddress_.add(address, now);
    shareByLink_.add(link, now);
}

std::size_t SignInThrottle::entriesHeld() const {
    std::lock_guard lock(mutex_);
    // The largest single count, not the sum, so it compares directly with `entriesKept`. A newly
    // added count has to be listed here by hand.
    return std::max({passwordsByAccount_.size(), codesByAccount_.size(), byAddress_.size(),
                     sentByAccount_.size(), sentByDestination_.size(), sentByAddress_.size(),
                     codeTries_.size(), shareByVisitor_.size(), shareByLink_.size(),
                     teamBySession_.size(), teamByAccount_.size()});
}

} // namespace qx::server
