#include "platform/foundation/Paths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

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
    std::string exeDir = executableDirectory();
    std::error_code ec;
    if (!exeDir.empty()) {
        for (const char* rel : {"/resources", "/../share/qxnotes/resources"}) {
            fs::path candidate = exeDir + rel;
            if (fs::is_directory(candidate, ec))
                return fs::weakly_canonical(candidate, ec).string();
        }
    }
    return QX_SOURCE_RESOURCES_DIR;
}

std::string Paths::resourcePath(const std::string& name) {
    return resourcesDirectory() + "/" + name;
}

bool Paths::createDirectories(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    return fs::is_directory(path, ec);
}

std::optional<std::string> Paths::readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf(); // sets failbit instead of throwing when nothing can be read
    return buffer.str();
}

} // namespace qx
