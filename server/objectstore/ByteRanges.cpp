/*
 * Turns the ranges a client asked for into one reply: the whole object, a single byte span, or a
 * refusal. Each range is first clamped to the object by readRange; resolveByteRanges then drops
 * those past the end, sorts and merges the rest, and answers with a span only if exactly one is
 * left. No state is kept between calls.
 */
#include "ByteRanges.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace qx::server {

namespace {

struct Span {
    std::uint64_t first, last;
};

enum class Reading { Valid, Invalid, PastEnd };

// One range over a non-empty object of `size` bytes.
Reading readRange(std::int64_t from, std::int64_t to, std::uint64_t size, Span& span) {
    if (from < 0 && to < 0) return Reading::Invalid;
    if (from < 0) { // the last `to` bytes
        if (to == 0) return Reading::PastEnd;
        const auto count = static_cast<std::uint64_t>(to);
        // With size 10, the last 4 bytes are 6 to 9, and the last 20 are 0 to 9. The caller rules
        // out size 0, where size - 1 would wrap.
        span = {count >= size ? 0 : size - count, size - 1};
        return Reading::Valid;
    }
    const auto first = static_cast<std::uint64_t>(from);
    // Tested before the size, so over 10 bytes 20-15 is Invalid (whole object), not PastEnd (416).
    if (to >= 0 && to < from) return Reading::Invalid;
    if (first >= size) return Reading::PastEnd;
    const std::uint64_t last = to < 0 ? size - 1 : std::min<std::uint64_t>(to, size - 1);
    span = {first, last};
    return Reading::Valid;
}

} // namespace

ByteRangeAnswer resolveByteRanges(const httplib::Ranges& ranges, std::uint64_t size) {
    ByteRangeAnswer answer;
    if (ranges.empty() || size == 0) return answer;
    std::vector<Span> spans;
    for (const auto& [from, to] : ranges) {
        Span span{};
        switch (readRange(from, to, size, span)) {
        case Reading::Invalid:
            return answer;
        case Reading::PastEnd:
            break;
        case Reading::Valid:
            spans.push_back(span);
            break;
        }
    }
    if (spans.empty()) {
        answer.kind = ByteRangeAnswer::Kind::Unsatisfiable;
        return answer;
    }
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.first < b.first; });
    std::vector<Span> merged{spans.front()};
    for (const auto& span : spans) {
        Span& back = merged.back();
        // 0-4 and 5-9 join because 5 <= 4 + 1; 0-4 and 6-9 stay apart. Sorting by first makes
        // comparing with the last merged span enough.
        if (span.first <= back.last + 1)
            back.last = std::max(back.last, span.last);
        else
            merged.push_back(span);
    }
    if (merged.size() > 1) return answer;
    answer.kind = ByteRangeAnswer::Kind::Partial;
    answer.first = merged.front().first;
    answer.last = merged.front().last;
    return answer;
}

} // namespace qx::server
