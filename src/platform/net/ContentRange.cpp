/*
 * Parses a Content-Range value from left to right by shrinking one view, so that a step sees just
 * what earlier steps left, and decides whether a range can extend a partial file.
 */
#include "platform/net/ContentRange.h"

namespace qx {

std::optional<ContentRange> parseContentRange(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
        v.remove_suffix(1);
    if (v.substr(0, 6) != "bytes ") return std::nullopt;
    v.remove_prefix(6);
    // At most 19 digits, so the value fits without overflow checks.
    auto number = [&v]() -> std::optional<std::uint64_t> {
        // A 20th digit stays in the view, where the separator or end check that follows rejects
        // it.
        std::uint64_t value = 0;
        std::size_t digits = 0;
        while (digits < v.size() && v[digits] >= '0' && v[digits] <= '9' && digits < 19)
            value = value * 10 + static_cast<std::uint64_t>(v[digits++] - '0');
        if (digits == 0) return std::nullopt;
        v.remove_prefix(digits);
        return value;
    };
    ContentRange range;
    auto first = number();
    if (!first || v.empty() || v.front() != '-') return std::nullopt;
    v.remove_prefix(1);
    auto last = number();
    if (!last || *last < *first || v.empty() || v.front() != '/') return std::nullopt;
    v.remove_prefix(1);
    range.first = *first;
    range.last = *last;
    // For "bytes 500-999/1000" the view now holds "1000"; leftovers after the number, or a total
    // not above last, reject the value.
    if (v != "*") {
        range.total = number();
        if (!range.total || !v.empty() || *range.total <= *last) return std::nullopt;
    }
    return range;
}

bool ContentRange::continues(std::uint64_t offset, std::int64_t contentLength) const {
    // For that range and offset 500, 999 + 1 meets the total and length() is 500, so contentLength
    // must be 500 or negative.
    if (first != offset || !runsToEnd()) return false;
    return contentLength < 0 || static_cast<std::uint64_t>(contentLength) == length();
}

} // namespace qx
