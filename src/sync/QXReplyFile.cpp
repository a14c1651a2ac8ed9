/*
 * Opens a file for reading once and then works through the descriptor alone, so the file's name
 * may vanish meanwhile. A failed open leaves a negative descriptor, which reads as size 0 and an
 * empty head.
 */
#include "sync/QXReplyFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QXReplyFile::QXReplyFile(const std::string& path) {
    // A symbolic link as the last part of the path is refused, and the descriptor is not inherited
    // by a program started with exec.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

QXReplyFile::~QXReplyFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::uint64_t QXReplyFile::size() const {
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0 || info.st_size < 0) return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

std::string QXReplyFile::head(std::size_t limit) const {
    std::string out(limit, '\0');
    std::size_t have = 0;
    while (fd_ >= 0 && have < limit) {
        // pread leaves the descriptor's own offset where it was, so head() does not disturb
        // another reader of descriptor(). A short read is continued from `have`.
        const ssize_t n = ::pread(fd_, out.data() + have, limit - have, static_cast<off_t>(have));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
    }
    out.resize(have);
    return out;
}
