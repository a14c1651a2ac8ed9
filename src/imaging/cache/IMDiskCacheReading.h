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
    // Map the file and copy it out of the mapping (the caller accepts that a file truncated by
    // another process during the copy ends the process, as a mapping does anywhere).
    IMDataReadingMappedAlways = 8,
};

// Reads a whole regular file with those options; none when it cannot be read. Reads up to the
// size the file had when opened (a file that shrinks meanwhile gives the bytes there were);
// the cache's own files are replaced by renaming, so an open file never changes under it.
std::optional<Data> IMReadFileWithOptions(const std::string& path, IMDataReadingOptions options);

} // namespace qx::imaging
