#pragma once
// The page a share link opens in a browser: the shared note's text, read-only, as plain HTML.
// A private share first asks for its access password; an expired share, a cancelled one and
// one whose note was deleted each say so. The page is made in two steps: what it needs is read
// from the database (under its lock) as the stored texts, within a bound; the texts are then
// read and the page written outside the lock, so a large or hostile note holds nobody else up.
// What each step holds (the stored texts, the texts decoded from them, the page) is taken from
// the budget the request bodies draw on; when it has no room the page answers HTTP 503.
#include <optional>
#include <string>
#include <vector>

#include "BodyBudget.h"
#include "ServerState.h"

namespace qx::server {

struct SharePageReply {
    int status = 200;
    std::string html;
};

// What a share link shows, as stored.
struct StoredShare {
    std::optional<SharePageReply> answer; // the page, when no note is to be shown
    std::string shareBody;                // the share's stored body (JSON text)
    std::string noteBody;                 // the note's stored body (JSON text)
    bool listsItems = false;              // a to-do or timeline note: its items are shown
    bool todoMarks = false;               // its items are to-dos, marked done or not
    std::vector<std::string> itemBodies;  // its live items' stored bodies, in order
    bool cut = false;                     // the items stopped at the bound
    bool busy = false;                    // the budget had no room for the page's making
    std::size_t pageBytes = 0;            // what its making needs of the budget, when busy
};

// The page of a share read while the budget had no room (HTTP 503).
SharePageReply busyPage();

// Stored texts a page reads at most (the note's body and its items' bodies together): past it
// the items that do not fit are left out and the page says so.
inline constexpr std::size_t kSharePageStoredBytes = 16 * 1024 * 1024;

// Reads what the link ending in "/s/<token>" shows. `password` is what the visitor typed into
// the page's form, nothing when the page was only opened. Wrong passwords are counted per link
// and `address`, per address and per link (SignInThrottle): past a limit the form is refused
// (HTTP 429) with the time it opens again. Called with the database lock held. With a `share`,
// the height of the page's making is reserved in it before any text is read: busy, reading
// nothing, when the budget has no room (the caller may wait for room without the lock, then
// read again).
StoredShare readShare(ServerState& state, const std::string& token,
                      const std::optional<std::string>& password, const std::string& address,
                      BodyBudget::Share* share = nullptr);

// The page for what readShare read; needs no lock. `share` holds what readShare took and is set
// to what each step holds; once the page is written it holds the page's text alone.
SharePageReply sharePage(StoredShare stored, BodyBudget::Share* share = nullptr);

} // namespace qx::server
