// Atomic file replacement and the clean-up of what interrupted replacements leave behind.
//
// A writer works in the one temporary ".<name>.tmp" beside its target and holds an exclusive
// lock (flock) on it from opening to rename. The kernel drops the lock when the writer dies, so
// a temporary nobody can lock is being written right now, and one that can be locked was left by
// a killed writer. Whoever takes the lock checks that the name still leads to the file it
// locked: another writer may have renamed it over the target (or a cleaner removed it) between
// open and lock.
#include "platform/foundation/Paths.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qx {

namespace {

// Losing the name means another writer finished (or a cleaner removed a dead temporary), so
// every retry follows someone's progress; with many writers of one target a writer can lose
// many times in a row. The bound only stops a loop against something that is not a writer.
constexpr int kMaxOpenAttempts = 4096;

std::string temporaryPath(const fs::path& target) {
    return (target.parent_path() / ("." + target.filename().string() + ".tmp")).string();
}

// The random names mkstemp gave temporaries in earlier builds: ".<name>." and six letters or
// digits.
bool isLegacyTemporaryName(const std::string& entry, const std::string& prefix) {
    if (entry.size() != prefix.size() + 6 || entry.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < entry.size(); ++i) {
        char c = entry[i];
        bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum) return false;
    }
    return true;
}

int lockRetryingOnSignal(int fd, int operation) {
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// True when path names the very file fd is open on (and it is a regular file).
bool namesOpenFile(int fd, const std::string& path) {
    struct stat opened {
    }, named{};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
    if (::lstat(path.c_str(), &named) != 0) return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Opens the target's temporary (creating it, or taking over a stale one) and locks it. -1 when
// it cannot be had.
int openLockedTemporary(const std::string& tmp) {
    for (int attempt = 0; attempt < kMaxOpenAttempts; ++attempt) {
        int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (lockRetryingOnSignal(fd, LOCK_EX) == 0 && namesOpenFile(fd, tmp)) return fd;
        struct stat st {};
        bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        ::close(fd);
        if (!regular) return -1; // a folder or device under the temporary's name: not ours
    }
    return -1;
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Makes the rename itself durable. Some file systems cannot sync a folder; the replacement is
// in place either way, so that is not reported as a failure.
void syncFolder(const fs::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Removes the temporary at path when no writer holds it.
void removeWhenUnheld(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    if (lockRetryingOnSignal(fd, LOCK_EX | LOCK_NB) == 0 && namesOpenFile(fd, path))
        ::unlink(path.c_str());
    ::close(fd);
}

} // namespace

namespace {
// Fills the target's locked temporary and hands it to `place`, which moves it into place and
// removes what is left of it while the lock is still held (after the lock goes, the name may
// already be another writer's temporary).
template <class Place>
bool writeThroughTemporary(const std::string& path, const std::string& bytes, unsigned mode,
                           Place place) {
    const fs::path target(path);
    const std::string tmp = temporaryPath(target);
    int fd = openLockedTemporary(tmp);
    if (fd < 0) return false;
    // Mode first: a taken-over temporary may still hold bytes of the interrupted write.
    bool written = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && ::ftruncate(fd, 0) == 0 &&
                   writeAll(fd, bytes) && ::fsync(fd) == 0;
    if (!written) ::unlink(tmp.c_str()); // still locked, so the name is still ours
    bool ok = written && place(tmp);
    ::close(fd); // releases the lock
    if (ok) syncFolder(target.parent_path());
    return ok;
}
} // namespace

bool Paths::writeFileAtomically(const std::string& path, const std::string& bytes, unsigned mode) {
    return writeThroughTemporary(path, bytes, mode, [&](const std::string& tmp) {
        if (::rename(tmp.c_str(), path.c_str()) == 0) return true;
        ::unlink(tmp.c_str());
        return false;
    });
}

bool Paths::createFileAtomically(const std::string& path, const std::string& bytes, unsigned mode) {
    // link() never replaces an existing name, so a file of that name made meanwhile survives.
    return writeThroughTemporary(path, bytes, mode, [&](const std::string& tmp) {
        bool linked = ::link(tmp.c_str(), path.c_str()) == 0;
        ::unlink(tmp.c_str());
        return linked;
    });
}

void Paths::removeStaleTemporaries(const std::string& path) {
    const fs::path target(path);
    removeWhenUnheld(temporaryPath(target));
    const std::string legacyPrefix = "." + target.filename().string() + ".";
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (isLegacyTemporaryName(it->path().filename().string(), legacyPrefix))
            removeWhenUnheld(it->path().string());
    }
}

} // namespace qx
