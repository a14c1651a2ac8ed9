#pragma once
// The server executable run as a process of its own: its printed lines, its end.
#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qx::server::test {

class ServerProcess {
public:
    // `descriptorLimit` (when not 0) is the child's own limit of open descriptors, soft and
    // hard, so the server cannot raise it.
    explicit ServerProcess(std::vector<std::string> args, rlim_t descriptorLimit = 0) {
        int fds[2];
        if (pipe(fds) != 0) return;
        args.insert(args.begin(), QX_NOTES_SERVER_EXECUTABLE);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (descriptorLimit > 0)
            pid_ = spawnLimited(argv, fds, descriptorLimit);
        else
            pid_ = spawn(argv, fds);
        close(fds[1]);
        out_ = fdopen(fds[0], "r");
    }
    ~ServerProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_) fclose(out_);
    }
    // The next line the server prints (blocks until it does; empty at its end).
    std::string line() {
        char buffer[512];
        if (!out_ || !fgets(buffer, sizeof buffer, out_)) return {};
        std::string text = buffer;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    int terminate() {
        kill(pid_, SIGTERM);
        return exitStatus();
    }
    int exitStatus() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid() const { return pid_; }

private:
    static pid_t spawn(std::vector<char*>& argv, const int (&fds)[2]) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    // The child only makes calls that are safe between fork and exec in a threaded process.
    static pid_t spawnLimited(std::vector<char*>& argv, const int (&fds)[2], rlim_t limit) {
        const pid_t pid = fork();
        if (pid != 0) return pid;
        const rlimit descriptors{limit, limit};
        // Nothing else of this process may take the child's descriptors.
        if (dup2(fds[1], STDOUT_FILENO) < 0 || close_range(3, ~0U, 0) != 0 ||
            setrlimit(RLIMIT_NOFILE, &descriptors) != 0)
            _exit(127);
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }

    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

} // namespace qx::server::test
