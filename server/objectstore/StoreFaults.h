#pragma once
// The injected faults that act on connections or on a reply's body (test hooks).
#include <httplib.h>

#include <cstdint>
#include <functional>

namespace qx::server {

// Shuts the connection between the store's `localPort` and the peer's port down without an
// answer (found among the process's descriptors; the peer sees the stream end).
void closeConnection(int localPort, int peerPort);
// Ends the connection once the reply (its head and body) has been written.
void closeAfterReply(httplib::Response& res, int localPort, int peerPort);

// Replaces the reply's body by one that sends `cutAfter` bytes, then ends the connection (the
// announced length stays the whole body's).
void cutReplyBody(httplib::Response& res, std::uint64_t cutAfter);

// Replaces the reply's body by one that sends `stallAfter` bytes, then calls `hold` (which
// returns when the stall is released) and sends the rest.
void stallReplyBody(httplib::Response& res, std::uint64_t stallAfter, std::function<void()> hold);

} // namespace qx::server
