#include "platform/net/DownloadFiles.h"

#include "platform/foundation/Paths.h"

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <optional>
#include <signal.h>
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

} // namespace

std::string pattern() {
    return Paths::temporaryDirectory() + "/" + std::string(kPrefix) + std::to_string(::getpid()) +
           "-XXXXXX";
}

std::size_t removeLeftByEndedProcesses() {
    std::size_t removed = 0;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(Paths::temporaryDirectory(), error)) {
        const std::string name = entry.path().filename().string();
        const auto pid = writerOf(name);
        if (!pid || !hasEnded(*pid)) continue;
        // Only a regular file of this user, never what a link points to.
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid())
            continue;
        if (::unlink(entry.path().c_str()) == 0) ++removed;
    }
    return removed;
}

} // namespace qx::DownloadFiles
