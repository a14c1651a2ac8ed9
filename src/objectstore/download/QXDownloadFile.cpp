#include "objectstore/download/QXDownloadFile.h"

#include "objectstore/CSUtil.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens a new file that nobody else holds, owner-only whatever the umask.
int createNew(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

int closed(int fd) {
    return ::close(fd) == 0 ? 0 : errno;
}

} // namespace

void QXDownloadFile::continueAt(std::uint64_t offset) {
    discardTemporary();
    offset_ = offset;
    made_ = false;
}

int QXDownloadFile::beginWhole() {
    discardTemporary();
    offset_ = 0;
    made_ = false;
    int fd = createNew(target_);
    if (fd < 0 && errno == EEXIST) {
        // Something is at the target already: it stays until the new bytes are complete. A
        // temporary a killed download left behind is replaced.
        temporary_ = CSUtil::downloadTemporaryPath(target_);
        ::unlink(temporary_.c_str());
        fd = createNew(temporary_);
        if (fd < 0) temporary_.clear();
    }
    if (fd < 0) return errno;
    made_ = true;
    return closed(fd);
}

int QXDownloadFile::append(const qx::Data& data) {
    const int fd = ::open(path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            return error;
        }
        done += static_cast<std::size_t>(n);
    }
    return closed(fd);
}

std::uint64_t QXDownloadFile::size() const {
    struct stat st {};
    if (::stat(path().c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

int QXDownloadFile::commit() {
    if (temporary_.empty()) return 0;
    // Synced before it takes the earlier file's place, so a crash leaves one whole file.
    int error = 0;
    const int fd = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) error = errno;
    if (fd >= 0 && closed(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary_.c_str(), target_.c_str()) != 0) error = errno;
    if (error != 0) {
        discardTemporary();
        return error;
    }
    temporary_.clear();
    return 0;
}

void QXDownloadFile::discard() {
    if (!temporary_.empty())
        discardTemporary();
    else if (made_)
        ::unlink(target_.c_str());
    else if (::truncate(target_.c_str(), static_cast<off_t>(offset_)) != 0)
        return; // a missing file stays missing; bytes that cannot be cut stay, the failure is told
    made_ = false;
}

bool QXDownloadFile::keepResumable() {
    const bool temporary = !temporary_.empty();
    if (temporary)
        discardTemporary();
    else if (made_ && size() == 0)
        ::unlink(target_.c_str());
    made_ = false;
    return temporary;
}

void QXDownloadFile::discardTemporary() {
    if (temporary_.empty()) return;
    ::unlink(temporary_.c_str());
    temporary_.clear();
}
