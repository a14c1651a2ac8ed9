#pragma once
// JSON request bodies parsed within bounds. A document costs far more memory than its text (an
// empty object, two bytes of text, takes 96 bytes in an array), so a body within its size limit
// could still make a parse build hundreds of megabytes. The parse here builds the document value
// by value, counts the memory each one takes, and stops at the first value past a bound: a
// hostile body costs no more than the bound, however its values are shaped. The text is checked
// first without building anything (JsonScan): a body the parse would fail on is refused before
// the parse copies its tokens, and the buffers the parse fills with its longest token count
// against the bound too.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "BodyBudget.h"

namespace qx::server {

struct JsonBounds {
    // Objects and arrays open at once. No endpoint takes more than an array of objects; deeper
    // nesting must not cost stack or time.
    int maxDepth = 32;
    // The memory the built document may take (as `BoundedParse::bytes` counts it).
    std::size_t maxBytes = 0;
};

// Open routes (sign-in, codes, checks) take forms of a few short keys, before any sign-in.
inline constexpr JsonBounds kOpenBodyBounds{32, 64 * 1024};
// Signed routes, once the signature and the session passed: the largest bodies a client sends
// are a note's text (about three times its size while parsed: the text as read, as decoded and
// as the value; 24 MiB for the largest) and a re-sort listing every item of a note (about 580
// bytes an item, 29 MB for 50,000 items). It stays under the budget the bodies and documents
// of all requests share (64 MiB), so that a document past it is refused for itself
// (ParamsError), not for the server being busy.
inline constexpr JsonBounds kSignedBodyBounds{32, 48 * 1024 * 1024};

struct BoundedParse {
    nlohmann::json document; // null when refused
    std::string refusal;     // why the text was refused; empty when it was parsed
    // The memory counted for the values built (up to the refusal): the allocator's blocks for
    // each container, member and long text, and each array slot with room to grow.
    // The parser's buffers for its longest token are counted in as well.
    std::size_t bytes = 0;
    std::size_t values = 0;
    // Refused because the budget shared with the other requests had no room left.
    bool busy = false;
};

// Numbers longer than this are refused: no value needs more digits.
inline constexpr std::size_t kMaxNumberBytes = 512;

// Parses `text` within `bounds`. With a `share`, the memory counted is also taken from the
// budget the share draws on (in steps, as the document grows), so that parses running at once
// hold no more than that budget together; the share must outlive the document.
BoundedParse parseBounded(std::string_view text, const JsonBounds& bounds,
                          BodyBudget::Share* share = nullptr);

// A request body as its JSON object within `bounds` (an empty body: an empty object); throws
// "ParamsError" when the body is not JSON, not an object, or past a bound, and
// ApiError(kServerBusyCode) when the budget behind `share` has no room for it.
nlohmann::json parseBodyObject(std::string_view body, const JsonBounds& bounds,
                               BodyBudget::Share* share = nullptr);

} // namespace qx::server
