// qxnotes-server: the local notes server for the demo run and for manual tests.
//   --port N                  0 (the default) picks a free port
//   --data FILE               the SQLite file (default: in memory)
//   --account NAME:PASSWORD   creates an account at start (repeatable)
//   --device-limit N          sign-ins per account before kickout is needed
// Prints "port <n>" once it serves, then "code <account> <code>" for every verification
// code; runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "NotesServer.h"

namespace {

bool parseInt(const std::string& text, int& out) {
    if (text.empty() || text.size() > 9) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

int usage(const std::string& problem) {
    std::cerr << "qxnotes-server: " << problem << "\n"
              << "usage: qxnotes-server [--port N] [--data FILE] [--account NAME:PASSWORD]... "
                 "[--device-limit N]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    qx::server::NotesServerOptions options;
    std::vector<std::pair<std::string, std::string>> accounts;
    std::mutex outputMutex;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--port") {
            if (!value(text) || !parseInt(text, options.port) || options.port > 65535)
                return usage("--port needs a number from 0 to 65535");
        } else if (arg == "--data") {
            if (!value(options.dataFile)) return usage("--data needs a file");
        } else if (arg == "--device-limit") {
            if (!value(text) || !parseInt(text, options.deviceLimit) || options.deviceLimit < 1)
                return usage("--device-limit needs a positive number");
        } else if (arg == "--account") {
            const auto colon = value(text) ? text.find(':') : std::string::npos;
            if (colon == std::string::npos || colon == 0)
                return usage("--account needs NAME:PASSWORD");
            accounts.emplace_back(text.substr(0, colon), text.substr(colon + 1));
        } else {
            return usage("unknown option " + arg);
        }
    }
    options.onCodeSent = [&outputMutex](const std::string& username, const std::string& code) {
        std::lock_guard lock(outputMutex);
        std::cout << "code " << username << " " << code << std::endl;
    };

    // Block the stop signals before any thread starts, then wait for one.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    qx::server::NotesServer server(options);
    for (const auto& [name, password] : accounts)
        if (server.createAccount(name, password).empty() && server.userIdForUsername(name).empty())
            return usage("cannot create the account " + name);
    if (!server.start()) {
        std::cerr << "qxnotes-server: " << server.error() << "\n";
        return 1;
    }
    {
        std::lock_guard lock(outputMutex);
        std::cout << "port " << server.port() << std::endl;
    }
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
    return 0;
}
