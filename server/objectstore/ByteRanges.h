#pragma once
#include <httplib.h>

#include <cstdint>

// The store's answer to a "Range" header over an object of a given size. The store answers
// ranges itself rather than leaving them to the HTTP layer, so that a range past the end is
// refused (416) instead of answered with no body, and so that a reply is never larger than
// the object however many ranges a request names.
namespace qx::server {

struct ByteRangeAnswer {
    enum class Kind {
        Whole,         // 200 with the whole object
        Partial,       // 206 with bytes [first, last]
        Unsatisfiable, // 416 with "Content-Range: bytes */size"
    };
    Kind kind = Kind::Whole;
    std::uint64_t first = 0, last = 0;
};

// Ranges as the HTTP layer parsed them (-1: bound not given). No ranges, a range whose last
// byte lies before its first (not a valid header: ignored), or an empty object: the whole
// object. Ranges that lie wholly past the end are dropped; none left: unsatisfiable.
// Overlapping and adjacent ranges are merged; more than one range left: the whole object (as
// the service answers several ranges).
ByteRangeAnswer resolveByteRanges(const httplib::Ranges& ranges, std::uint64_t size);

} // namespace qx::server
