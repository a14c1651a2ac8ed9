// qxnotes-server: the local notes server for the demo run and for manual tests.
//   --port N                  0 (the default) picks a free port
//   --data FILE               the SQLite file (default: in memory)
//   --account NAME:PASSWORD   creates an account at start (repeatable)
//   --device-limit N          sign-ins per account before kickout is needed
// Test hooks, off unless given (end-to-end tests arm them from another process):
//   --fault PATH:drop-reply[:TIMES[:AFTER]]   run PATH's endpoint, commit, then close the
//                                     connection without an answer (TIMES requests, default 1,
//                                     after AFTER requests of PATH answered as usual)
//   --fault PATH:unreachable[:TIMES[:AFTER]]  answer PATH with HTTP 503 and no JSON
//   --fault PATH:hold[:TIMES[:AFTER]]         run PATH's endpoint, commit, print "held PATH",
//                                     then hold the answer until the server stops
//   --fault PATH:refuse[:TIMES[:AFTER]]       answer PATH "ServerError" in words, running
//                                     nothing (a refusal for good)
//   --announce-requests N             print "requests N" when the N-th request arrives
//                                     (repeatable)
// A port it cannot take is reported with the system's reason and the option to pick another.
// Prints "port <n>" once it serves, then "code <account> <code>" for every verification
// code; runs until SIGINT or SIGTERM.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <malloc.h>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "ListenerBind.h"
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

// "PATH:drop-reply[:TIMES[:AFTER]]", "PATH:unreachable[:TIMES[:AFTER]]",
// "PATH:hold[:TIMES[:AFTER]]" or "PATH:refuse[:TIMES[:AFTER]]" (answered "ServerError" in
// words, nothing run: a refusal for good).
bool parseFault(const std::string& text, std::string& path, qx::server::PathFault& fault) {
    const auto first = text.find(':');
    if (first == std::string::npos || first == 0 || text[0] != '/') return false;
    path = text.substr(0, first);
    std::string rest = text.substr(first + 1);
    std::string kind = rest;
    fault = {};
    fault.times = 1;
    if (const auto second = rest.find(':'); second != std::string::npos) {
        kind = rest.substr(0, second);
        std::string counts = rest.substr(second + 1);
        if (const auto third = counts.find(':'); third != std::string::npos) {
            if (!parseInt(counts.substr(third + 1), fault.after) || fault.after < 0) return false;
            counts.resize(third);
        }
        if (!parseInt(counts, fault.times) || fault.times < 1) return false;
    }
    if (kind == "drop-reply")
        fault.dropReplyAfterCommit = true;
    else if (kind == "unreachable")
        fault.httpStatus = 503;
    else if (kind == "hold")
        fault.delay = std::chrono::hours(1); // interrupted when the server stops
    else if (kind == "refuse") {
        fault.code = "ServerError";
        fault.msg = "服务器拒绝了这次修改";
    } else
        return false;
    return true;
}

int usage(const std::string& problem) {
    std::cerr << "qxnotes-server: " << problem << "\n"
              << "usage: qxnotes-server [--port N] [--data FILE] [--account NAME:PASSWORD]... "
                 "[--device-limit N]\n"
                 "       [--fault PATH:drop-reply|unreachable|hold|refuse[:TIMES[:AFTER]]]... "
                 "[--announce-requests N]...\n";
    return 2;
}

// Every connection takes a descriptor: the server may hold as many as the system lets it.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// Request bodies are buffers of up to 8 MiB that live as long as their request. glibc raises
// its mapping threshold to the size of the largest block freed, after which such buffers come
// from its arenas, which keep the memory once the bodies are gone (a burst of bodies left the
// server hundreds of MB larger). A fixed threshold keeps every large buffer a mapping of its
// own, returned to the system when it is freed.
void keepLargeBuffersMapped() {
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

} // namespace

int main(int argc, char** argv) {
    raiseDescriptorLimit();
    keepLargeBuffersMapped();
    qx::server::NotesServerOptions options;
    // The demo run's server offers the program built beside it as the newest version, so the
    // program does not ask its user to update to a version that does not exist.
    options.latestClientVersion = QX_APP_VERSION;
    options.storeVersion = QX_APP_VERSION;
    std::vector<std::pair<std::string, std::string>> accounts;
    std::vector<std::pair<std::string, qx::server::PathFault>> faults;
    std::vector<int> announcements;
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
        } else if (arg == "--fault") {
            std::string path;
            qx::server::PathFault fault;
            if (!value(text) || !parseFault(text, path, fault))
                return usage("--fault needs PATH:drop-reply[:TIMES[:AFTER]] or "
                             "PATH:unreachable[:TIMES[:AFTER]]");
            faults.emplace_back(path, fault);
        } else if (arg == "--announce-requests") {
            int count = 0;
            if (!value(text) || !parseInt(text, count) || count < 1)
                return usage("--announce-requests needs a positive number");
            announcements.push_back(count);
        } else {
            return usage("unknown option " + arg);
        }
    }
    options.onCodeSent = [&outputMutex](const std::string& username, const std::string& code) {
        std::lock_guard lock(outputMutex);
        std::cout << "code " << username << " " << code << std::endl;
    };

    // Every request is counted as it arrives; the counts named by --announce-requests are
    // printed, so another process can wait for that point instead of guessing a time.
    std::atomic<int> requestsSeen{0};
    if (!announcements.empty()) {
        options.onRequest = [&](const std::string&) {
            const int seen = ++requestsSeen;
            for (int count : announcements) {
                if (count != seen) continue;
                std::lock_guard lock(outputMutex);
                std::cout << "requests " + std::to_string(count) << std::endl;
            }
        };
    }

    options.onHeld = [&outputMutex](const std::string& path) {
        std::lock_guard lock(outputMutex);
        std::cout << "held " << path << std::endl;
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
    for (const auto& [path, fault] : faults)
        server.setFault(path, fault);
    if (!server.start()) {
        std::cerr << "qxnotes-server: " << withPortAdvice(server.error(), "--port") << "\n";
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
