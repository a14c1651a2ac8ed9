// The executable: "--port 0" prints the port it serves on, codes are printed, SIGTERM ends it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "NotesTestClient.h"

extern char** environ;

namespace qx::server::test {
namespace {

class ServerProcess {
public:
    explicit ServerProcess(std::vector<std::string> args) {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        args.insert(args.begin(), QX_NOTES_SERVER_EXECUTABLE);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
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

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

TEST(ExecutableTest, PortZeroPrintsThePortAndServes) {
    ServerProcess process({"--port", "0", "--account", "13800000003:pw-3"});
    const std::string first = process.line();
    ASSERT_EQ(first.rfind("port ", 0), 0u) << first;
    const int port = std::stoi(first.substr(5));
    ASSERT_GT(port, 0);

    httplib::Client client("127.0.0.1", port);
    auto login = client.Post("/password_login",
                             nlohmann::json{{"username", "13800000003"},
                                            {"kickout", "off"},
                                            {"password", preparedPassword("pw-3")}}
                                 .dump(),
                             "application/json");
    ASSERT_TRUE(login);
    EXPECT_EQ(nlohmann::json::parse(login->body)["code"], "OperationSuccess");

    auto sent =
        client.Post("/send_sms_code", R"({"phonenumber":"13800000003"})", "application/json");
    ASSERT_TRUE(sent);
    const std::string code = process.line();
    EXPECT_EQ(code.rfind("code 13800000003 ", 0), 0u) << code;
    EXPECT_EQ(code.size(), std::string("code 13800000003 1234").size());

    EXPECT_EQ(process.terminate(), 0);
}

TEST(ExecutableTest, BadOptionsAreRefused) {
    ServerProcess process({"--port", "eighty"});
    EXPECT_EQ(process.line(), "");
    EXPECT_EQ(process.exitStatus(), 2);
}

} // namespace
} // namespace qx::server::test
