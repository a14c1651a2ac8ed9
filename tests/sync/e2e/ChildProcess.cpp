/*
 * Starts a program with its standard output on a pipe, reads that output by line within time
 * limits, and collects the exit status. Bytes gather in buffer_ until a newline completes a line,
 * which is then returned and also kept in lines_ for later searches. The pipe is read only when a
 * caller asks for lines, so a child that writes much may block until then. finish() and stop()
 * both end in reap(), which stores the status.
 */
#include "ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qx::test {

// When the pipe or the spawn fails, the constructor returns before it sets pid_ and out_;
// readLine() and reap() test these for a child that never started.
ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& environment) {
    std::vector<std::string> envText;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto name = text.substr(0, text.find('='));
        // Leaves out inherited variables that the caller sets, so that no name appears twice.
        if (!environment.count(name)) envText.push_back(text);
    }
    for (const auto& [name, value] : environment)
        envText.push_back(name + "=" + value);
    // Holds pointers into the strings of envText, so it is filled only once that vector has
    // stopped growing; argv below follows the same rule.
    std::vector<char*> envp;
    for (auto& text : envText)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText{program};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : argText)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile; the copy made on the
    // child's standard output does not inherit the flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    // The test's server sockets are not close-on-exec; a child holding one would keep a
    // connection open after the server closed it.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = -1;
    const int failed =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this end open, read() would never report the end of the output.
    close(pipeFds[1]);
    if (failed != 0) {
        close(pipeFds[0]);
        return;
    }
    pid_ = pid;
    out_ = pipeFds[0];
}

ChildProcess::~ChildProcess() {
    if (running()) stop(SIGKILL);
    if (out_ >= 0) close(out_);
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Looked at before the deadline, so a line already in the buffer is returned even with a
        // timeout of zero.
        if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            lines_.push_back(line);
            return line;
        }
        if (ended_ || out_ < 0) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd watch{out_, POLLIN, 0};
        const int ready = poll(&watch, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char chunk[4096];
        const ssize_t got = read(out_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ended_ = true;
            // With "abc" left over, the added newline makes the next round return "abc"; the call
            // after that finds nothing.
            if (!buffer_.empty()) buffer_ += '\n'; // the last line without its newline
            continue;
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

// Lines passed over on the way are used up for later reads, but linesStartingWith() still finds
// them.
std::optional<std::string> ChildProcess::waitForLine(const std::string& prefix,
                                                     std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        auto line = readLine(std::max(left, std::chrono::milliseconds(0)));
        if (!line) return std::nullopt;
        if (line->rfind(prefix, 0) == 0) return line;
    }
}

// Reading to the end comes before waiting, as a child blocked on a full pipe would not exit. The
// five minutes apply to each line, not to the whole.
int ChildProcess::finish() {
    while (readLine(std::chrono::minutes(5))) {
    }
    return reap();
}

int ChildProcess::stop(int signal) {
    if (running()) kill(pid_, signal);
    // Output still unread at this point does not reach lines_. After other signals the child may
    // write more, so finish() reads it.
    if (signal == SIGKILL) return reap(); // nothing more is written by a killed process
    return finish();
}

int ChildProcess::reap() {
    // A child can be waited for only once, so later calls answer from the stored status.
    if (status_) return *status_;
    if (pid_ <= 0) return -1;
    int raw = 0;
    while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    // A death by signal is told as 128 plus its number, as shells do: SIGKILL, 9, gives 137.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return *status_;
}

// Searches the lines read so far and does not read the pipe itself.
std::vector<std::string> ChildProcess::linesStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& line : lines_)
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

} // namespace qx::test
