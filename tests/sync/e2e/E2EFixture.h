#pragma once
#include "ChildProcess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qx::test {

// What one side holds, per kind ("common_note", "todo_note", "todo_chunk", "timeline_note",
// "timeline_chunk", "folder", "folder_note"): id -> the fields both sides share, joined
// (notes: title and content; items: note id and content; folders: parent and name; links:
// folder id). Local-only columns are left out.
using Snapshot = std::map<std::string, std::map<std::string, std::string>>;

// One run of the driver: its exit status and output lines.
struct DriverRun {
    int status = -1;
    std::vector<std::string> lines;
    // The "pending N" figure (-1 when the run printed none).
    long long pending() const;
    bool printed(const std::string& line) const;
};

// The end-to-end world: one `qxnotes-server` process on loopback keeping its data in a file
// (so it can be stopped and started again), and driver processes, each client with a HOME of
// its own under one temporary folder and a device id of its own; all of them one account.
class E2ETest : public ::testing::Test {
protected:
    void TearDown() override;

    static constexpr const char* kAccount = "13800138000";
    static constexpr const char* kPassword = "secret-Pass1";

    // Starts the server on a free port (extra options: the test hooks); waits for "port N".
    void startServer(const std::vector<std::string>& extra = {});
    // SIGTERM, then waits for its exit.
    void stopServer();
    std::string serverURL() const;
    ChildProcess& serverProcess() { return *server_; }

    // Starts the driver as `client` ("A", "B") against the running server, or offline;
    // `args` follow (--edit ..., --chain ...). The caller reads its lines.
    std::unique_ptr<ChildProcess> startDriver(const std::string& client,
                                              const std::vector<std::string>& args,
                                              bool offline = false);
    // Runs the driver to its end.
    DriverRun runDriver(const std::string& client, const std::vector<std::string>& args,
                        bool offline = false);
    // A driver run that signs in and runs the sign-in chain.
    DriverRun signInClient(const std::string& client, const std::vector<std::string>& edits = {});

    // The client's tables (read from its database file; the driver must not be running).
    Snapshot clientSnapshot(const std::string& client) const;
    // The live records of the account on the server (read from the server's data file).
    Snapshot serverSnapshot() const;
    // The lock ("privacy", or another field such as the pin, "top") of each live common note,
    // by title: on the server, and in the client's table.
    std::map<std::string, std::string> serverLocks(const std::string& field = "privacy") const;
    std::map<std::string, std::string> clientLocks(const std::string& client,
                                                   const std::string& field = "privacy") const;
    // The client's recycle bin: title -> content.
    std::multimap<std::string, std::string> recycled(const std::string& client) const;
    // The client's backup records of common notes: title -> content.
    std::multimap<std::string, std::string> backups(const std::string& client) const;
    std::string userId() const;
    // Runs statements over the client's database file (the driver must not be running): a test
    // turns it into the file an earlier build left. "%u" in `sql` stands for the user's id.
    void rewriteClient(const std::string& client, std::string sql) const;

    TempHome home_;

private:
    std::string clientHome(const std::string& client) const;
    // Title -> content of the rows of one of the client's per-user tables.
    std::multimap<std::string, std::string> titlesAndContents(const std::string& client,
                                                              const std::string& table) const;
    std::unique_ptr<ChildProcess> server_;
    int port_ = 0;
};

// "--edit" followed by the line, for each line.
std::vector<std::string> edits(const std::vector<std::string>& lines,
                               std::vector<std::string> tail = {});

} // namespace qx::test
