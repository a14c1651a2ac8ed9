#pragma once
#include "platform/foundation/Data.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qx::imaging {

// The data-reading option bits a cache configuration carries (diskCacheReadingOptions).
using IMDataReadingOptions = std::uint64_t;
enum : IMDataReadingOptions {
    // Read into memory as without options: the bytes handed back are always a private copy,
    // and no file here is safe from being truncated by another process while mapped.
    IMDataReadingMappedIfSafe = 1,
    // Leave nothing of the file in the system's file cache once read (a cache file read once
    // into memory is not worth keeping twice).
    IMDataReadingUncached = 2,
    // Accepted and read like the others: a mapping copied into a private buffer gains nothing
    // over a read, and a file truncated by another process during the copy would end the
    // program with SIGBUS.
    IMDataReadingMappedAlways = 8,
};

// The largest file a disk cache reads or keeps: far above any image it stores, and a bound
// on what a file put at a cache path (a sparse terabyte, say) can make it allocate.
inline constexpr std::uint64_t IMDiskCacheMaxFileBytes = 256ull << 20;

// Reads a whole regular file with those options; none when it cannot be read, is not a
// regular file (a FIFO or a device is refused without blocking), or holds more than maxBytes.
// The file is read to its end, whatever size it had when opened, so one that another process
// grows or cuts meanwhile gives the bytes there were, within the bound.
std::optional<Data> IMReadFileWithOptions(const std::string& path, IMDataReadingOptions options,
                                          std::uint64_t maxBytes = IMDiskCacheMaxFileBytes);

} // namespace qx::imaging
