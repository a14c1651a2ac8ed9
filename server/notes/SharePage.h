#pragma once
// The page a share link opens in a browser: the shared note's text, read-only, as plain HTML.
// A private share first asks for its access password; an expired share, a cancelled one and
// one whose note was deleted each say so.
#include <optional>
#include <string>

#include "ServerState.h"

namespace qx::server {

struct SharePageReply {
    int status = 200;
    std::string html;
};

// The page of the link ending in "/s/<token>". `password` is what the visitor typed into the
// page's form, nothing when the page was only opened. Wrong passwords are counted per link and
// `address`, per address and per link (SignInThrottle): past a limit the form is refused (HTTP
// 429) with the time it opens again. Called with the database lock held.
SharePageReply sharePage(ServerState& state, const std::string& token,
                         const std::optional<std::string>& password, const std::string& address);

// The text to show of a note's stored "content": the texts of its entries in order (a picture
// as a mark), or the content itself when it is not in the entries format.
std::string noteText(const std::string& content);

} // namespace qx::server
