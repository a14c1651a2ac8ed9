// The parts of CSUtil that ask the system: free space, where a download waits for its place.
#include "objectstore/CSUtil.h"

#include "platform/foundation/Paths.h"

#include <filesystem>

#include <sys/statvfs.h>

bool CSUtil::hasPhoneFreeSpace() {
    const auto available = freeSpaceAtPath(qx::Paths::homeDirectory());
    return available && *available >= kMinimumFreeSpace;
}

std::string CSUtil::downloadTemporaryPath(const std::string& target) {
    const std::filesystem::path path(target);
    return (path.parent_path() / ("." + path.filename().string() + ".csdownload")).string();
}

std::optional<std::uint64_t> CSUtil::freeSpaceAtPath(const std::string& path) {
    struct statvfs fs {};
    if (statvfs(path.c_str(), &fs) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize);
}
