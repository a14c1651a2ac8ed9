#include "Paths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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

std::string Paths::documentsDirectory() { return homeDirectory() + "/Documents"; }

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
    std::string exeDir = executableDirectory();
    std::error_code ec;
    if (!exeDir.empty()) {
        for (const char* rel : {"/resources", "/../share/qxnotes/resources"}) {
            fs::path candidate = exeDir + rel;
            if (fs::is_directory(candidate, ec)) return fs::weakly_canonical(candidate, ec).string();
        }
    }
    return QX_SOURCE_RESOURCES_DIR;
}

std::string Paths::resourcePath(const std::string& name) { return resourcesDirectory() + "/" + name; }

bool Paths::createDirectories(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    return fs::is_directory(path, ec);
}

namespace {
// Writes bytes to a new temporary file beside path (synced, with the mode); its name, or none.
std::optional<std::string> writeTemporaryBeside(const std::string& path, const std::string& bytes,
                                                unsigned mode) {
    fs::path target(path);
    std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = mkstemp(tmpl.data());
    if (fd < 0) return std::nullopt;
    bool ok = fchmod(fd, static_cast<mode_t>(mode)) == 0;
    std::size_t written = 0;
    while (ok && written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(tmpl.c_str());
        return std::nullopt;
    }
    return tmpl;
}
} // namespace

bool Paths::writeFileAtomically(const std::string& path, const std::string& bytes, unsigned mode) {
    auto tmp = writeTemporaryBeside(path, bytes, mode);
    if (!tmp) return false;
    bool ok = ::rename(tmp->c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(tmp->c_str());
    return ok;
}

bool Paths::createFileAtomically(const std::string& path, const std::string& bytes,
                                 unsigned mode) {
    auto tmp = writeTemporaryBeside(path, bytes, mode);
    if (!tmp) return false;
    // link() never replaces an existing name, so a file of that name made meanwhile survives.
    bool ok = ::link(tmp->c_str(), path.c_str()) == 0;
    ::unlink(tmp->c_str());
    return ok;
}

std::optional<std::string> Paths::readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf(); // sets failbit instead of throwing when nothing can be read
    return buffer.str();
}

} // namespace qx
