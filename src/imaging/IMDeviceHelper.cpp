/*
 * Answers total and available memory in bytes, from replaceable functions when set, else from the
 * system.
 */
#include "imaging/IMDeviceHelper.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace qx::imaging {
namespace {

std::mutex figuresLock;
std::function<std::uint64_t()> totalOverride, freeOverride;

// The "MemAvailable" line of /proc/meminfo (kB), 0 when absent.
std::uint64_t availableFromMeminfo() {
    std::FILE* file = std::fopen("/proc/meminfo", "r");
    if (!file) return 0;
    char line[256];
    std::uint64_t kb = 0;
    while (std::fgets(line, sizeof line, file))
        if (std::strncmp(line, "MemAvailable:", 13) == 0) {
            unsigned long long v = 0;
            if (std::sscanf(line + 13, "%llu", &v) == 1) kb = v;
            break;
        }
    std::fclose(file);
    // The file counts in kB: a line with 2048 gives 2097152 bytes.
    return kb * 1024;
}

} // namespace

std::uint64_t IMDeviceHelper::totalMemory() {
    {
        std::lock_guard lock(figuresLock);
        // The replacement runs with figuresLock held, so it must not call back into this class's
        // functions.
        if (totalOverride) return totalOverride();
    }
    long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    // sysconf answers -1 on failure, which becomes 0 here. The factors are widened before
    // multiplying: 1000 pages of 4096 bytes give 4096000.
    return pages > 0 && size > 0 ? std::uint64_t(pages) * std::uint64_t(size) : 0;
}

std::uint64_t IMDeviceHelper::freeMemory() {
    {
        std::lock_guard lock(figuresLock);
        if (freeOverride) return freeOverride();
    }
    return availableFromMeminfo();
}

void IMDeviceHelper::setMemoryFigures(std::function<std::uint64_t()> total,
                                      std::function<std::uint64_t()> free) {
    std::lock_guard lock(figuresLock);
    totalOverride = std::move(total);
    freeOverride = std::move(free);
}

} // namespace qx::imaging
