/*
 * Creates folders and files closed to group and others, working with system calls so that the mode
 * is given at creation and there is no moment with wider access. Both functions accept what
 * already exists and report whether the path can be used.
 */
#include "DataFiles.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx::server {

bool makePrivateDirectories(const std::filesystem::path& folder) {
    std::error_code ec;
    if (folder.empty()) return false;
    if (std::filesystem::is_directory(folder, ec)) return true;
    const auto parent = folder.parent_path();
    // Parents are made first, because mkdir creates one level only. The comparison with the folder
    // itself ends the recursion at the root, whose parent is the root again.
    if (!parent.empty() && parent != folder && !makePrivateDirectories(parent)) return false;
    // EEXIST is let through because another process may have made the folder meanwhile; the check
    // below still refuses a plain file of that name.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return std::filesystem::is_directory(folder, ec);
}

bool makePrivateFile(const std::filesystem::path& file) {
    // O_NOFOLLOW makes the open fail on a symbolic link; the stat below does follow it, so a link
    // to an existing file gives true and leaves the mode alone.
    int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 0077) != 0)
        ::fchmod(fd, st.st_mode & 0700);
    ::close(fd);
    return true;
}

} // namespace qx::server
