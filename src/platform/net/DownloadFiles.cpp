#include "platform/net/DownloadFiles.h"

#include "platform/foundation/Paths.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx::DownloadFiles {

namespace {

constexpr std::string_view kPrefix = "qx-download-";

// The writer's pid in a name pattern() made; none for any other name.
std::optional<pid_t> writerOf(std::string_view name) {
    if (name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    name.remove_prefix(kPrefix.size());
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || pid <= 0 || end == name.data() + name.size() || *end != '-')
        return std::nullopt;
    return pid;
}

bool hasEnded(pid_t pid) {
    return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Removes the file at `path` if it is a regular file of this user whose lock nobody holds.
// The lock is taken on the file opened here (never following a link) and held across the
// removal, so a writer cannot take it meanwhile; one that locks its new file just after finds
// it gone (create() then makes another).
bool removeIfUnlocked(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool removed = false;
    struct stat opened {
    }, named{};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
        removed = ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}

} // namespace

std::string pattern() {
    return Paths::temporaryDirectory() + "/" + std::string(kPrefix) + std::to_string(::getpid()) +
           "-XXXXXX";
}

int create(std::string& path) {
    // A start elsewhere may remove the file between its making and its lock; it is then made
    // again (a few times at most: each round needs another process's start to lose it).
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::string name = pattern();
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return -1;
        struct stat info {};
        if (lock(fd) && ::fstat(fd, &info) == 0 && info.st_nlink > 0) {
            path = std::move(name);
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

bool lock(int fd) {
    // A file system without locks (some network ones) leaves the pid alone to decide, as it
    // did before files were locked.
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

std::size_t removeLeftByEndedProcesses() {
    std::size_t removed = 0;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(Paths::temporaryDirectory(), error)) {
        const std::string name = entry.path().filename().string();
        const auto pid = writerOf(name);
        // The pid still keeps the files of running processes in this namespace that no lock
        // covers: partial files kept for resume data once their transfer stopped.
        if (!pid || !hasEnded(*pid)) continue;
        if (removeIfUnlocked(entry.path())) ++removed;
    }
    return removed;
}

} // namespace qx::DownloadFiles
