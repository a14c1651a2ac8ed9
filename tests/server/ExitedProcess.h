#pragma once
// A server executable run until it ends by itself: its exit status and what it wrote to its
// error output.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace qx::server::test {

struct ExitedProcess {
    int status = -1; // the exit status; -1 when it did not start or did not exit
    std::string errorOutput;
};

inline ExitedProcess runToEnd(std::vector<std::string> args) {
    ExitedProcess result;
    int err[2];
    if (pipe(err) != 0) return result;
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    pid_t pid = -1;
    const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);
    char buffer[512];
    ssize_t n = 0;
    while (spawned && (n = read(err[0], buffer, sizeof buffer)) > 0)
        result.errorOutput.append(buffer, static_cast<std::size_t>(n));
    close(err[0]);
    int status = 0;
    if (spawned && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

} // namespace qx::server::test
