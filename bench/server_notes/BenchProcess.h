#pragma once
// The benchmark process's own memory, and scenarios run in a child process of their own (so
// each starts from a fresh heap and its peak is its own).
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace qx::server::test {

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); -1 when missing.
inline long ownKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    return -1;
}

// Sets VmHWM back to the resident size now.
inline void resetOwnPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Runs `scenario` in a child process; false when it failed. Sound only before this process
// starts any thread.
inline bool inChild(const std::function<bool()>& scenario) {
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        const bool ok = scenario();
        std::fflush(stdout);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace qx::server::test
