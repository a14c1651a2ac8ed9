/*
 * Finds paragraphs by scanning the text for line breaks, holding no state: the walk over a range
 * repeats the single-paragraph lookup, and its ordered result can be merged into one span.
 */
#include "screens/notes/editor/RTEParagraphs.h"

#include <algorithm>

RTERange RTEParagraphs::firstParagraphRangeFromTextRange(const QString& text, RTERange range) {
    const std::int64_t n = text.size();
    const std::int64_t loc = range.location;
    if (n == 0 || loc > n || loc < 0) return {0, 0};
    std::int64_t scan = loc;
    // On a line break or at the text's end the backward search starts one character earlier, so a
    // break closes its own paragraph: in "ab\ncd" location 2 gives {0, 2}, while the end of "ab\n"
    // gives the empty {3, 0}.
    if (loc == n || text.at(loc) == QLatin1Char('\n')) scan = loc - 1;
    std::int64_t start = 0;
    for (std::int64_t i = scan; i >= 0; --i)
        if (text.at(i) == QLatin1Char('\n')) {
            start = i + 1;
            break;
        }
    for (std::int64_t i = std::max(loc, start); i < n; ++i)
        if (text.at(i) == QLatin1Char('\n')) return {start, i - start};
    return {start, n - start};
}

std::vector<RTERange> RTEParagraphs::rangeOfParagraphsFromTextRange(const QString& text,
                                                                    RTERange range) {
    const std::int64_t n = text.size();
    const std::int64_t loc = std::clamp<std::int64_t>(range.location, 0, n);
    const std::int64_t end = std::clamp<std::int64_t>(range.end(), loc, n);
    std::vector<RTERange> paragraphs;
    std::int64_t c = loc;
    while (true) {
        const RTERange p = firstParagraphRangeFromTextRange(text, {c, 0});
        paragraphs.push_back(p);
        const std::int64_t pEnd = p.end();
        // A range ending just after a break takes the next paragraph too: {0, 3} in "ab\ncd" gives
        // {0, 2} and {3, 2}.
        c = pEnd + 1;
        // Each step moves past a line break, so the walk ends at the text's end at the latest.
        if (pEnd >= end || c > n) break;
    }
    return paragraphs;
}

RTERange RTEParagraphs::fullRangeFromArrayOfParagraphRanges(const std::vector<RTERange>& ranges) {
    if (ranges.empty()) return {0, 0};
    return {ranges.front().location, ranges.back().end() - ranges.front().location};
}
