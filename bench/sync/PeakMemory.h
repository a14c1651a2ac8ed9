#pragma once
#include <cstdint>

// The process's resident memory from /proc/self/status, and its high-water mark reset so that
// one step's peak can be read: what a step costs at most is peakMemory() minus the resident
// size at the reset. The heap's free memory is given back to the system first, so that memory
// kept from earlier steps does not hide what the step needs.
namespace qx::bench {

// Gives free heap memory back and resets the high-water mark; answers the resident bytes now.
std::int64_t resetPeakMemory();
// The resident high-water mark since the last reset, in bytes (0 when unknown).
std::int64_t peakMemory();

} // namespace qx::bench
