#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace qx {

// The range a 206 answer says its body holds: "Content-Range: bytes first-last/total" (total
// "*" when the server does not know it).
struct ContentRange {
    std::uint64_t first = 0, last = 0;
    std::optional<std::uint64_t> total;

    // The body runs to the resource's end (or the server does not say where that is).
    bool runsToEnd() const { return !total || last + 1 == *total; }
    // The body is the whole resource.
    bool coversWhole() const { return first == 0 && total && last + 1 == *total; }
    // The bytes the body holds, and the size of the file it completes (its last byte + 1).
    std::uint64_t length() const { return last - first + 1; }
    std::uint64_t end() const { return last + 1; }

    // Whether this range, answered to "Range: bytes=<offset>-", continues a partial file of
    // `offset` bytes: it starts there and runs to the resource's end, and the body's
    // Content-Length, when there is one (negative: none), is the range's length. A total of
    // "*" counts as running to the end: the request asked for everything from the offset on,
    // so the range's last byte is the last the server has. The body is then appended, and the
    // file is complete only when exactly end() bytes are in it: a body that stops short of the
    // range or runs past it leaves no file.
    bool continues(std::uint64_t offset, std::int64_t contentLength) const;
};

// Reads a Content-Range value strictly: digits only, first <= last < total; none for
// anything else (another unit, "bytes */total", a missing or extra part).
std::optional<ContentRange> parseContentRange(std::string_view text);

} // namespace qx
