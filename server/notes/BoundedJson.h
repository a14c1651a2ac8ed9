#pragma once
// JSON request bodies parsed within bounds. A document costs far more memory than its text (an
// empty object, two bytes of text, takes 96 bytes in an array), so a body within its size limit
// could still make a parse build hundreds of megabytes. The parse here builds the document value
// by value, counts the memory each one takes, and stops at the first value past a bound: a
// hostile body costs no more than the bound, however its values are shaped.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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
// are a note's text (about its own size as a document) and a re-sort listing every item of a
// note (about 580 bytes an item, 29 MB for 50,000 items).
inline constexpr JsonBounds kSignedBodyBounds{32, 64 * 1024 * 1024};

struct BoundedParse {
    nlohmann::json document; // null when refused
    std::string refusal;     // why the text was refused; empty when it was parsed
    // The memory counted for the values built (up to the refusal): the allocator's blocks for
    // each container, member and long text, and each array slot with room to grow.
    std::size_t bytes = 0;
    std::size_t values = 0;
};

BoundedParse parseBounded(std::string_view text, const JsonBounds& bounds);

// A request body as its JSON object within `bounds` (an empty body: an empty object); throws
// "ParamsError" when the body is not JSON, not an object, or past a bound.
nlohmann::json parseBodyObject(std::string_view body, const JsonBounds& bounds);

} // namespace qx::server
