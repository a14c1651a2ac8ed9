#include "RequestHead.h"

#include <nlohmann/json.hpp>

namespace qx::server {

HeadState scanHead(std::string_view bytes, const HeadLimits& limits) {
    // The head, its empty last line included, must end within the first maxBytes bytes; what
    // follows it already belongs to the body or the next request.
    const std::string_view window = bytes.substr(0, limits.maxBytes);
    std::size_t lineStart = window.find('\n');
    int headerLines = 0;
    while (lineStart != std::string_view::npos) {
        ++lineStart;
        const std::size_t lineEnd = window.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) break;
        if (lineEnd == lineStart + 1 && window[lineStart] == '\r') return HeadState::Complete;
        if (++headerLines > limits.maxHeaderLines) return HeadState::TooLarge;
        lineStart = lineEnd;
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
