#pragma once
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qx::test {

// A program run as a child process with its standard output on a pipe, read line by line.
// Waiting is on the pipe (poll with a deadline) or on the child's exit, never by sleeping.
class ChildProcess {
public:
    // Starts `program` with `args`; `environment` entries replace or add variables of this
    // process's environment. running() tells whether the start worked.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool running() const { return pid_ > 0 && !status_; }
    // The next line of output (without its newline); none at the end of the output or when
    // the deadline passes first.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // Reads lines until one starts with `prefix` and answers it; every line read is kept in
    // lines(). None when the output ends or the deadline passes first.
    std::optional<std::string> waitForLine(const std::string& prefix,
                                           std::chrono::milliseconds timeout);
    // Reads the rest of the output, then reaps the child: its exit status, or 128 + signal.
    int finish();
    // Sends a signal (SIGKILL, SIGTERM) and reaps the child; answers finish()'s status.
    int stop(int signal);
    const std::vector<std::string>& lines() const { return lines_; }
    // The kept lines starting with `prefix`.
    std::vector<std::string> linesStartingWith(const std::string& prefix) const;

private:
    int reap();

    int pid_ = -1;
    int out_ = -1;
    std::string buffer_;
    bool ended_ = false;
    std::optional<int> status_;
    std::vector<std::string> lines_;
};

} // namespace qx::test
