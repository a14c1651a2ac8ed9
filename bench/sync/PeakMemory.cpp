#include "PeakMemory.h"

#include <fstream>
#include <malloc.h>
#include <string>

namespace qx::bench {

namespace {

// A "Vm...:  <n> kB" line of /proc/self/status, in bytes.
std::int64_t statusBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stoll(line.substr(field.size())) * 1024;
    return 0;
}

} // namespace

std::int64_t resetPeakMemory() {
    malloc_trim(0);
    // "5" resets the peak resident size to the present one (Linux 4.0 and later).
    std::ofstream("/proc/self/clear_refs") << "5";
    return statusBytes("VmRSS:");
}

std::int64_t peakMemory() {
    return statusBytes("VmHWM:");
}

} // namespace qx::bench
