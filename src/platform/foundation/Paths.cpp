#include "platform/foundation/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef QX_SOURCE_RESOURCES_DIR
#define QX_SOURCE_RESOURCES_DIR ""
#endif

namespace fs = std::filesystem;

namespace qx {

namespace {
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::string();
}

std::string executableDirectory() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}
} // namespace

std::string Paths::homeDirectory() {
    std::string home = env("HOME");
    return home.empty() ? "/tmp" : home;
}

std::string Paths::documentsDirectory() {
    return homeDirectory() + "/Documents";
}

std::string Paths::cachesDirectory() {
    std::string base = env("XDG_CACHE_HOME");
    if (base.empty()) base = homeDirectory() + "/.cache";
    return base + "/qxnotes";
}

std::string Paths::configDirectory() {
    std::string base = env("XDG_CONFIG_HOME");
    if (base.empty()) base = homeDirectory() + "/.config";
    return base + "/qxnotes";
}

std::string Paths::temporaryDirectory() {
    std::string tmp = env("TMPDIR");
    return tmp.empty() ? "/tmp" : tmp;
}

std::string Paths::resourcesDirectory() {
    std::string explicitDir = env("QX_RESOURCES_DIR");
    if (!explicitDir.empty()) return explicitDir;
    // Found once: the executable does not move while it runs, and every image and resource
    // file asks (the lookup is a dozen system calls).
    static const std::string besideExecutable = [] {
        std::string exeDir = executableDirectory();
        std::error_code ec;
        if (!exeDir.empty()) {
            for (const char* rel : {"/resources", "/../share/qxnotes/resources"}) {
                fs::path candidate = exeDir + rel;
                if (fs::is_directory(candidate, ec))
                    return fs::weakly_canonical(candidate, ec).string();
            }
        }
        return std::string(QX_SOURCE_RESOURCES_DIR);
    }();
    return besideExecutable;
}

std::string Paths::resourcePath(const std::string& name) {
    return resourcesDirectory() + "/" + name;
}

bool Paths::createDirectories(const std::string& path) {
    std::error_code ec;
    if (path.empty()) return false;
    if (fs::is_directory(path, ec)) return true;
    // Parents first; each folder made here is the owner's alone.
    fs::path target(path);
    fs::path parent = target.parent_path();
    if (!parent.empty() && parent != target && !createDirectories(parent.string())) return false;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return fs::is_directory(path, ec);
}

bool Paths::makeOwnerOnlyFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 0077) != 0)
        ::fchmod(fd, st.st_mode & 0700);
    ::close(fd);
    return true;
}

namespace {

struct BoundedRead {
    std::optional<std::string> text;
    std::error_code error;
    // Opened and found to be something else than a regular file (a folder, a FIFO...).
    bool notRegular = false;
};

BoundedRead readBounded(const std::string& path, std::size_t limit) {
    BoundedRead result;
    const auto failed = [&](int code) {
        result.error = std::error_code(code, std::generic_category());
        result.text.reset();
        return result;
    };
    // One byte past the bound is what tells a file at the bound from a longer one.
    limit = std::min(limit, std::numeric_limits<std::size_t>::max() - 1);
    // Opened without waiting: a FIFO with no writer would hold the open until one comes. Its
    // type is asked of the open file, so a rename in between cannot swap in another.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return failed(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int code = errno;
        ::close(fd);
        return failed(code);
    }
    // Only a regular file has an end a read can count on: a FIFO or a socket waits for its
    // writer, a device may never end.
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        result.notRegular = true;
        return failed(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    }
    // A regular file is read as any other read would (a file system may honour the flag).
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The size is only the first guess of the buffer: the file may grow or shrink while it is
    // read, a sparse one claims any size and one of /proc claims none. A file already past the
    // bound is refused without a read.
    std::size_t guess = 16384;
    if (info.st_size > 0) {
        if (static_cast<std::uint64_t>(info.st_size) > limit) {
            ::close(fd);
            return failed(EFBIG);
        }
        guess = static_cast<std::size_t>(info.st_size) + 1;
    }
    std::string text;
    std::size_t used = 0;
    int error = 0;
    for (;;) {
        if (used == text.size()) {
            if (used > limit) {
                error = EFBIG;
                break;
            }
            text.resize(std::min(std::max(guess, text.size() * 2), limit + 1));
        }
        const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (error == 0 && used > limit) error = EFBIG;
    if (error != 0) return failed(error);
    text.resize(used);
    result.text = std::move(text);
    return result;
}

} // namespace

std::optional<std::string> Paths::readFile(const std::string& path, std::size_t limit,
                                           std::error_code& error) {
    BoundedRead read = readBounded(path, limit);
    error = read.error;
    return std::move(read.text);
}

std::optional<std::string> Paths::readFile(const std::string& path, std::size_t limit) {
    BoundedRead read = readBounded(path, limit);
    // Something that opened but is no regular file (a folder, a FIFO) reads as empty; a
    // regular file past the bound, or whose read failed, is none: its bytes are not known.
    if (!read.text && read.notRegular) return std::string();
    return std::move(read.text);
}

} // namespace qx
