// The parts of CSUtil that ask the system: free space.
#include "objectstore/CSUtil.h"

#include "platform/foundation/Paths.h"

#include <sys/statvfs.h>

bool CSUtil::hasPhoneFreeSpace() {
    const auto available = freeSpaceAtPath(qx::Paths::homeDirectory());
    return available && *available >= kMinimumFreeSpace;
}

std::optional<std::uint64_t> CSUtil::freeSpaceAtPath(const std::string& path) {
    struct statvfs fs {};
    if (statvfs(path.c_str(), &fs) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize);
}
