#pragma once
// The head of a request (request line and header lines) as it arrives, before the HTTP layer
// parses it. The HTTP layer keeps growing its line buffers for as long as a client sends, so
// heads are gathered and bounded here first: in lines, in bytes and in time.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace qx::server {

struct HeadLimits {
    // The whole head, request line to its empty last line: a head of exactly this size is read.
    std::size_t maxBytes = 64 * 1024;
    int maxHeaderLines = 100;
    // The whole head must arrive within this time, however steadily it trickles in.
    std::chrono::milliseconds deadline{10'000};
};

enum class HeadState { Incomplete, Complete, TooLarge, Malformed };

// Where the bytes gathered so far stand (TooLarge once maxBytes bytes hold no whole head, so
// reading more than maxBytes is never needed). Every line of the head ends in CR LF, and the
// head ends at the first empty one; a line ending in a bare LF, holding a bare CR, or a header
// line without a colon is Malformed, and so is a Content-Length that is not digits or a
// Transfer-Encoding that is empty or holds a percent sign (the HTTP layer would drop the one and
// decode the other).
HeadState scanHead(std::string_view bytes, const HeadLimits& limits);

// A complete reply with a JSON body and "Connection: close", for the answers given before the
// HTTP layer sees the request (431, 408).
std::string closingReply(int status, std::string_view reason, std::string_view code,
                         std::string_view message);

} // namespace qx::server
