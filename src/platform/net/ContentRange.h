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
};

// Reads a Content-Range value strictly: digits only, first <= last < total; none for
// anything else (another unit, "bytes */total", a missing or extra part).
std::optional<ContentRange> parseContentRange(std::string_view text);

} // namespace qx
