#pragma once
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qx::sim {

// A child process driven over its standard input and read line by line from its standard
// output (standard error goes to a file). Reads poll the pipe to a deadline; nothing sleeps.
class SimProcess {
public:
    SimProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& environment, const std::string& errorFile);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // Writes one line (a newline is added); false when the process no longer reads.
    bool writeLine(const std::string& line);
    // The next output line; none at the end of the output or past the deadline.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // SIGKILL, then reaps it.
    void kill();
    // Closes its input and waits for its exit (SIGKILL past the deadline).
    void finish(std::chrono::milliseconds timeout);

private:
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    bool ended_ = false;
    bool reaped_ = false;
};

} // namespace qx::sim
