#include "RequestHead.h"

#include <algorithm>
#include <cctype>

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

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A framing header as it stands in the raw head. The HTTP layer drops a header with an empty
// value and percent-decodes the values it keeps, so its checks would see a body framed
// otherwise than the raw bytes say ("Content-Length: %31%38" as 18, an empty
// "Transfer-Encoding" as none): a length is digits, a coding list has no escapes.
bool framingReadsOneWay(std::string_view line) {
    const std::size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1, line.size() - colon - 2));
    if (sameName(name, "Content-Length"))
        return !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos;
    if (sameName(name, "Transfer-Encoding"))
        return !value.empty() && value.find('%') == std::string_view::npos;
    return true;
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
        if (!endsWell(line) || line.find(':') == std::string_view::npos ||
            !framingReadsOneWay(line))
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
