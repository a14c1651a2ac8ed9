#pragma once
#include <string_view>

// Orders version texts as people read them: runs of digits compare by their numeric value,
// every other character by itself ("1.9" < "1.10", "1.99" < "2.0", "1.010" == "1.10").
class QXVersionCompare {
public:
    // Negative, zero or positive as a orders before, with or after b.
    static int compare(std::string_view a, std::string_view b);
    static bool isOlder(std::string_view local, std::string_view other) {
        return compare(local, other) < 0;
    }
};
