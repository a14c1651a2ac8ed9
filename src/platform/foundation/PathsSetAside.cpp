// Moving a file that cannot be used out of the way, keeping its bytes.
#include "platform/foundation/Date.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

namespace qx {

namespace {

// A rename that never replaces a file at the new name: a second file set aside in the same
// microsecond (or under a pinned test clock) must not take the place of the first. A file
// system without the no-replace flag gets a look first, then a plain rename.
int renameKeepingTarget(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    struct stat taken {};
    if (::lstat(to.c_str(), &taken) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

} // namespace

std::string Paths::readProblem(const std::error_code& error, std::size_t limit) {
    if (error == std::errc::file_too_large)
        return "is larger than " + std::to_string(limit) + " bytes";
    if (error == std::errc::invalid_argument) return "is no regular file";
    return "cannot be read (" + error.message() + ")";
}

std::string Paths::setAside(const std::string& path, const std::string& what,
                            const std::string& problem) {
    const auto micros = static_cast<std::int64_t>(Date::now().timeIntervalSince1970() * 1000000.0);
    const std::string base = path + ".set-aside-" + std::to_string(micros);
    int error = EEXIST;
    std::string aside;
    for (int attempt = 1; error == EEXIST && attempt <= 100; ++attempt) {
        aside = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        error = renameKeepingTarget(path, aside);
    }
    if (error != 0) {
        Log::write("qxnotes: " + what + " " + problem + "; it could not be set aside (" +
                   std::error_code(error, std::generic_category()).message() + "): " + path);
        return {};
    }
    Log::write("qxnotes: " + what + " " + problem + "; set aside as " + aside);
    return aside;
}

} // namespace qx
