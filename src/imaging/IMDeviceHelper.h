#pragma once
#include <cstdint>
#include <functional>

namespace qx::imaging {

// The machine's memory figures, in bytes. Tests may replace the source of both figures.
class IMDeviceHelper {
public:
    static std::uint64_t totalMemory();
    // Memory available to programs now; 0 when it cannot be read.
    static std::uint64_t freeMemory();
    // Replaces both figures (none restores the machine's).
    static void setMemoryFigures(std::function<std::uint64_t()> total,
                                 std::function<std::uint64_t()> free);
};

} // namespace qx::imaging
