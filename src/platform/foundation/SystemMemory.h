#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace qx {

// The machine's memory figures in bytes.
class SystemMemory {
public:
    // Physical memory (sysconf pages x page size); 0 when unknown.
    static std::uint64_t total();
    // Memory available to new allocations without swapping: MemAvailable of /proc/meminfo
    // (MemFree on kernels without it); 0 when unknown.
    static std::uint64_t available();
    // The figure in kB under `field` ("MemAvailable:") of a /proc/meminfo text, in bytes.
    static std::optional<std::uint64_t> meminfoField(const std::string& text,
                                                     const std::string& field);
};

} // namespace qx
