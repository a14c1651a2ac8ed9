#include "sync/QXVersionCompare.h"

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The digit run starting at i, without its leading zeros; i moves past the run.
std::string_view digitRun(std::string_view text, std::size_t& i) {
    std::size_t start = i;
    while (i < text.size() && isDigit(text[i]))
        ++i;
    std::string_view run = text.substr(start, i - start);
    while (run.size() > 1 && run.front() == '0')
        run.remove_prefix(1);
    return run;
}

} // namespace

int QXVersionCompare::compare(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::string_view x = digitRun(a, i), y = digitRun(b, j);
            // Without leading zeros a longer run is a larger number; runs of one length
            // compare as text.
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (int order = x.compare(y)) return order < 0 ? -1 : 1;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}
