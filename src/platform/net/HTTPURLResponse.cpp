/*
 * Builds the head of an HTTP response and derives its content details once, in the constructor, so
 * that the accessors only hand out stored values. The constructor splits Content-Type at its
 * semicolons into a media type and parameters, of which it keeps the charset, and takes the
 * expected length from the headers. Nothing here changes the object afterwards, so the derived
 * fields stay in step with the headers. The status texts come from a fixed table with a fallback
 * by hundreds, and need no response object.
 */
#include "platform/net/HTTPURLResponse.h"

#include "platform/foundation/AsciiCase.h"

#include <algorithm>
#include <map>
#include <strings.h>

namespace qx {
namespace {

// Comparing the sizes first rules out prefixes and bounds strncasecmp, which matters because a
// string_view need not end in a null character.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

// The body reads headers_, not the headers parameter, which has already been moved from. Without a
// Content-Type, the type and character set both stay unset.
HTTPURLResponse::HTTPURLResponse(std::optional<URL> url, int statusCode, HTTPHeaders headers,
                                 std::optional<std::string> httpVersion)
    : url_(std::move(url)), statusCode_(statusCode), headers_(std::move(headers)),
      httpVersion_(std::move(httpVersion)) {
    // Read in place: only the type and the character set found are copied out.
    if (auto type = headers_.valueView("Content-Type")) {
        std::string_view t = *type;
        auto semi = t.find(';');
        // Without a semicolon, semi is npos and substr takes the whole value, while the parameter
        // loop below does not run.
        std::string_view mime = trimHeaderSpace(t.substr(0, semi));
        // A value with nothing before its first semicolon leaves the MIME type unset instead of
        // storing an empty string; its parameters are still read.
        if (!mime.empty()) mimeType_ = qx::asciiLowercase(mime);
        while (semi != std::string_view::npos) {
            auto next = t.find(';', semi + 1);
            // The count leaves out both semicolons: in "a/b;x=1;y=2", semi is 3 and next is 7, so
            // 3 characters are taken, "x=1". For the last parameter, npos as the count means up to
            // the end.
            std::string_view param = trimHeaderSpace(
                t.substr(semi + 1, next == std::string_view::npos ? next : next - semi - 1));
            auto eq = param.find('=');
            // A parameter without "=" is skipped. Spaces around the name are trimmed, so "charset
            // = utf-8" matches too.
            if (eq != std::string_view::npos &&
                equalsIgnoringCase(trimHeaderSpace(param.substr(0, eq)), "charset")) {
                std::string_view v = trimHeaderSpace(param.substr(eq + 1));
                // The size check keeps a lone quote, which is both front and back, from being cut
                // to a negative length. For charset="UTF-8" the 7 characters shrink to 5 and are
                // stored as "utf-8".
                if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
                    v = v.substr(1, v.size() - 2);
                // The loop goes on after a match, so a later charset parameter replaces an earlier
                // one.
                textEncodingName_ = qx::asciiLowercase(v);
            }
            semi = next;
        }
    }
    expectedContentLength_ = headers_.contentLength().value_or(-1);
}

std::string HTTPURLResponse::localizedStringForStatusCode(int code) {
    // Built on the first call and shared by later ones; the language makes that initialization
    // happen once even when threads race for it.
    static const std::map<int, const char*> texts = {{100, "continue"},
                                                     {101, "switching protocols"},
                                                     {200, "no error"},
                                                     {201, "created"},
                                                     {202, "accepted"},
                                                     {203, "non-authoritative information"},
                                                     {204, "no content"},
                                                     {205, "reset content"},
                                                     {206, "partial content"},
                                                     {300, "multiple choices"},
                                                     {301, "moved permanently"},
                                                     {302, "found"},
                                                     {303, "see other"},
                                                     {304, "not modified"},
                                                     {305, "needs proxy"},
                                                     {307, "redirected"},
                                                     {308, "redirected"},
                                                     {400, "bad request"},
                                                     {401, "unauthorized"},
                                                     {402, "payment required"},
                                                     {403, "forbidden"},
                                                     {404, "not found"},
                                                     {405, "method not allowed"},
                                                     {406, "unacceptable"},
                                                     {407, "proxy authentication required"},
                                                     {408, "request timed out"},
                                                     {409, "conflict"},
                                                     {410, "no longer exists"},
                                                     {411, "length required"},
                                                     {412, "precondition failed"},
                                                     {413, "request too large"},
                                                     {414, "requested URL too long"},
                                                     {415, "unsupported media type"},
                                                     {416, "requested range not satisfiable"},
                                                     {417, "expectation failed"},
                                                     {422, "unprocessable entity"},
                                                     {429, "too many requests"},
                                                     {500, "internal server error"},
                                                     {501, "unimplemented"},
                                                     {502, "bad gateway"},
                                                     {503, "service unavailable"},
                                                     {504, "gateway timed out"},
                                                     {505, "unsupported version"}};
    auto it = texts.find(code);
    if (it != texts.end()) return it->second;
    // Codes missing from the table fall back to their class by integer division: 418 / 100 is 4,
    // "client error". Codes outside 100 to 599, negative ones included, reach the default.
    switch (code / 100) {
    case 1:
        return "informational";
    case 2:
        return "success";
    case 3:
        return "redirected";
    case 4:
        return "client error";
    case 5:
        return "server error";
    default:
        return "server error";
    }
}

std::string HTTPURLResponse::description() const {
    // A response without a URL is printed with "(null)" in its place.
    return "<NSHTTPURLResponse: " + (url_ ? url_->absoluteString() : std::string("(null)")) +
           " } { Status Code: " + std::to_string(statusCode_) + " }";
}

} // namespace qx
