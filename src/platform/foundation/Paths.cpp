#include "platform/foundation/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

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

std::optional<std::string> Paths::readFile(const std::string& path) {
    // Read straight into a string sized from the file: a stream would allocate a buffer of its
    // own and copy the text twice, which showed at start-up, where every file is small.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        text.resize(static_cast<std::size_t>(info.st_size));
    std::size_t used = 0;
    char more[4096];
    for (;;) {
        // Into the string while it has room, then into `more`: a file that grew since the
        // stat (or has no size, as a pipe) is read to its end all the same.
        const bool room = used < text.size();
        const ssize_t n = room ? ::read(fd, text.data() + used, text.size() - used)
                               : ::read(fd, more, sizeof more);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) used = 0; // a folder or an unreadable file reads as empty
        if (n <= 0) break;
        if (!room) text.append(more, static_cast<std::size_t>(n));
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(used);
    return text;
}

} // namespace qx
