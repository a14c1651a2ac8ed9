#include "RequestHead.h"

#include <nlohmann/json.hpp>

namespace qx::server {

namespace {

// A line of the head, its LF excluded: it ends in CR and holds no other CR. A bare LF or CR
// ends a line for some readers and not for others, and the HTTP layer skips such lines
// unseen: a "Content-Length" among them would frame the body one way here and another way
// for a reader in front of the server.
bool endsWell(std::string_view line) {
    return !line.empty() && line.find('\r') == line.size() - 1;
}

} // namespace

HeadState scanHead(std::string_view bytes, const HeadLimits& limits) {
    // The head, its empty last line included, must end within the first maxBytes bytes; what
    // follows it already belongs to the body or the next request.
    const std::string_view window = bytes.substr(0, limits.maxBytes);
    std::size_t lineEnd = window.find('\n');
    if (lineEnd != std::string_view::npos && !endsWell(window.substr(0, lineEnd)))
        return HeadState::Malformed;
    int headerLines = 0;
    while (lineEnd != std::string_view::npos) {
        const std::size_t lineStart = lineEnd + 1;
        lineEnd = window.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) break;
        const std::string_view line = window.substr(lineStart, lineEnd - lineStart);
        if (line == "\r") return HeadState::Complete;
        if (++headerLines > limits.maxHeaderLines) return HeadState::TooLarge;
        // A header line without a colon is skipped by the HTTP layer as well.
        if (!endsWell(line) || line.find(':') == std::string_view::npos)
            return HeadState::Malformed;
    }
    return bytes.size() >= limits.maxBytes ? HeadState::TooLarge : HeadState::Incomplete;
}

std::string closingReply(int status, std::string_view reason, std::string_view code,
                         std::string_view message) {
    const std::string body = nlohmann::json{{"code", code}, {"msg", message}}.dump();
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace qx::server
