#include "imaging/cache/IMDiskCacheReading.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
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

bool readInto(int fd, Data& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::read(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break; // shrunk while read: keep what was there
        done += std::size_t(n);
    }
    data.resize(done);
    return true;
}

bool mapInto(int fd, Data& data) {
    void* mapped = ::mmap(nullptr, data.size(), PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) return readInto(fd, data);
    ::madvise(mapped, data.size(), MADV_SEQUENTIAL);
    // A file already cut short would fault past its end: the size is checked again right
    // before the copy, and a shrunk file is read instead.
    struct stat now {};
    bool same = ::fstat(fd, &now) == 0 && std::uint64_t(now.st_size) >= data.size();
    if (same) std::memcpy(data.data(), mapped, data.size());
    ::munmap(mapped, data.size());
    return same || readInto(fd, data);
}

} // namespace

std::optional<Data> IMReadFileWithOptions(const std::string& path, IMDataReadingOptions options) {
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    Data data(std::size_t(info.st_size));
    bool mapped = options & IMDataReadingMappedAlways;
    bool ok = data.empty() || (mapped ? mapInto(file.fd, data) : readInto(file.fd, data));
    if (!ok) return std::nullopt;
    if (options & IMDataReadingUncached) ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_DONTNEED);
    return data;
}

} // namespace qx::imaging
