/*
 * Spawns a program with its standard input and output on two pipes, then exchanges newline-ended
 * text with it. The constructor sets the process id and both pipe ends only once the spawn
 * succeeded, so after any failure they stay -1 and the other methods do nothing or report failure.
 * Reads collect in a buffer shared by successive calls, and flags for ended output and a reaped
 * child steer how the process is closed down.
 */
#include "SimProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qx::sim {

SimProcess::SimProcess(const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& environment,
                       const std::string& errorFile) {
    std::vector<std::string> envText;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // An inherited entry whose name the caller also sets is dropped, so the child sees one
        // value per name: "HOME=/a" is compared as "HOME".
        if (!environment.count(text.substr(0, text.find('=')))) envText.push_back(text);
    }
    for (const auto& [name, value] : environment)
        envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    // The pointers lead into the strings of envText, hence the reference and no growth of envText
    // from here until the spawn.
    for (auto& text : envText)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText{program};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : argText)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0) return;
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates on 0 and 1 lose close-on-exec, so they survive into the program while the
    // original pipe ends do not.
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    // The server runs in this process and its accepted sockets are not close-on-exec: a driver
    // that inherited one would keep that connection open after the server closed it, and the
    // other driver would wait its whole request timeout for an end that never comes.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = -1;
    const int failed =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // With the child's ends closed here, its exit shows as end of output; a write end kept open
    // would hide it.
    close(input[0]);
    close(output[1]);
    if (failed != 0) {
        close(input[1]);
        close(output[0]);
        return;
    }
    pid_ = pid;
    in_ = input[1];
    out_ = output[0];
}

SimProcess::~SimProcess() {
    kill();
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
}

bool SimProcess::writeLine(const std::string& line) {
    if (in_ < 0) return false;
    const std::string text = line + "\n";
    std::size_t sent = 0;
    while (sent < text.size()) {
        // A pipe may take only part of the text, so the loop goes on from what was sent.
        const ssize_t wrote = write(in_, text.data() + sent, text.size() - sent);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        sent += static_cast<std::size_t>(wrote);
    }
    return true;
}

std::optional<std::string> SimProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The buffer is looked at before the deadline, so a line already read is returned even
        // with a timeout of zero or less.
        if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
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
            // A last line without a newline gets one: "abc" at the end is returned as "abc", and
            // the next call gives none.
            if (!buffer_.empty()) buffer_ += '\n';
            continue;
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

void SimProcess::kill() {
    // Once reaped, the id may belong to another process, so it is never signalled again.
    if (pid_ <= 0 || reaped_) return;
    ::kill(pid_, SIGKILL);
    int raw = 0;
    while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

void SimProcess::finish(std::chrono::milliseconds timeout) {
    if (in_ >= 0) {
        close(in_);
        // Keeps the destructor from closing the descriptor twice and makes later writes return
        // false.
        in_ = -1;
    }
    // The output ends when the process exits.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Lines still coming are read and dropped, so that a child writing much is not blocked on a
    // full pipe.
    while (readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()))) {
    }
    if (!ended_) return kill();
    int raw = 0;
    while (pid_ > 0 && !reaped_ && waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

} // namespace qx::sim
