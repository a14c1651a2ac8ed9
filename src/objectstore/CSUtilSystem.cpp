// The parts of CSUtil that ask the system: free space.
#include "objectstore/CSUtil.h"

#include "platform/foundation/Paths.h"

#include <sys/statvfs.h>

bool CSUtil::hasPhoneFreeSpace() {
    struct statvfs fs {};
    if (statvfs(qx::Paths::homeDirectory().c_str(), &fs) != 0) return false;
    const unsigned long long freeBytes =
        static_cast<unsigned long long>(fs.f_bavail) * static_cast<unsigned long long>(fs.f_frsize);
    return freeBytes >= 5ull * 1024 * 1024;
}
