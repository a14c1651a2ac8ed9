#pragma once
#include "platform/foundation/Error.h"

#include <string>

// The work a signed-in account has under way with the server: its requests in flight
// (QXRequestsInFlight) and the requests waiting for their turn (QXOutboxSender). Each is tagged
// with the account it was made under: the session of the account stored then ("" when none).
//
// An account that signs out sends nothing more. Every logout (the user's, the forced one, the
// one before another account signs in) calls endLeavingAccount while the leaving account is
// still stored: its waiting updates fail unsent, its requests in flight end with `error`, and
// a request that would carry its session later is refused without being sent. Each of them stored
// its row as changed (or pending) before it asked, so the next sign-in of that account pushes the
// rows.
class QXAccountRequests {
public:
    // The session of the stored account ("" when none): the tag of what is made now.
    static std::string currentAccount();
    // Whether work made under `account` may still be sent: it is the signed-in account's and
    // no logout has ended it.
    static bool maySend(const std::string& account);
    // Ends the stored account's work as described above; failure callbacks run on the main
    // thread (at once when called there). Nothing happens when no account is stored.
    static void endLeavingAccount(const qx::Error& error);
    // A sign-in stored this session again: work made under it may be sent.
    static void signedIn(const std::string& session);
};
