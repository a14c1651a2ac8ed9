#pragma once
#include "SimProcess.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace qx::sim {

// What one command of the driver printed, up to its "end" line. `end` is what followed "end "
// ("ok", "failed", "error ..."), or "lost" when the driver ended or went silent first.
// Completions of asynchronous edits ("async ...") are left out: they arrive whenever the
// request does, so they would make a run's record depend on timing.
struct SimReply {
    std::vector<std::string> lines;
    std::string end;
    bool ok() const { return end == "ok"; }
    // The first line starting with `prefix`, without it; empty when there is none.
    std::string after(const std::string& prefix) const;
};

// One device: a long-lived `qx_sync_driver --interactive` in a HOME of its own, with a device
// id of its own, driven over its standard input.
class SimClient {
public:
    SimClient(std::string name, std::string directory, std::string serverURL, std::string account);
    const std::string& name() const { return name_; }
    std::string databaseFile() const { return directory_ + "/Documents/Note.db"; }

    // Starts the driver (signing in with the account and running the sign-in chain when
    // `signIn`, else with the account the HOME keeps); waits for "ready".
    bool start(bool signIn);
    // Sends a command and reads its reply; send() alone leaves it to a later collect().
    SimReply run(const std::string& command);
    bool send(const std::string& command);
    SimReply collect();
    // SIGKILL: the process ends where it is, as a crash or a killed program.
    void kill();
    // "quit", then waits for the exit.
    void stop();

private:
    std::string name_;
    std::string directory_;
    std::string serverURL_;
    std::string account_;
    std::unique_ptr<SimProcess> process_;
};

} // namespace qx::sim
