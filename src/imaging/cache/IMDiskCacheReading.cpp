#include "imaging/cache/IMDiskCacheReading.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx::imaging {

namespace {

// Closes the descriptor on every path.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads to the end of the file, whatever its size said when opened (another process may have
// grown or cut it since); false on an error or once more than maxBytes arrived.
bool readAll(int fd, std::uint64_t sizeHint, std::uint64_t maxBytes, Data& data) {
    data.resize(std::size_t(std::min(sizeHint, maxBytes)) + 1);
    std::size_t done = 0;
    for (;;) {
        if (done == data.size()) {
            if (done > maxBytes) return false;
            data.resize(std::size_t(std::min<std::uint64_t>(done * 2, maxBytes + 1)));
        }
        ssize_t n = ::read(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        done += std::size_t(n);
    }
    if (done > maxBytes) return false;
    data.resize(done);
    data.shrink_to_fit();
    return true;
}

} // namespace

std::optional<Data> IMReadFileWithOptions(const std::string& path, IMDataReadingOptions options,
                                          std::uint64_t maxBytes) {
    // Non-blocking, so that a FIFO or device put at a cache path is refused by the check below
    // instead of blocking the open (and with it the cache's I/O queue) for ever.
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (std::uint64_t(info.st_size) > maxBytes) return std::nullopt;
    Data data;
    if (!readAll(file.fd, std::uint64_t(info.st_size), maxBytes, data)) return std::nullopt;
    if (options & IMDataReadingUncached) ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_DONTNEED);
    return data;
}

} // namespace qx::imaging
