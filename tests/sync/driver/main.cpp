// qx_sync_driver: a headless client for the end-to-end synchronisation tests. It runs in the
// HOME it is given (one client per process: HOME is process-wide), sends the device id given
// with --device, signs in against the notes server, applies a script of edits and runs one of
// the shell's chains, printing one line per event on stdout:
//   "signed-in USER_ID", "edit ...", "step NAME start|ok|failed", "progress VALUE",
//   "table NAME rows N pending M", "pending N", "done STATUS"
//
//   qx_sync_driver (--server URL | --offline) [--device ID] [--account NAME:PASSWORD]
//                  [--script FILE] [--edit LINE]... [--chain CHAIN] [--interactive]
//
// --interactive: after the script and the chain, commands are read from standard input, one a
// line, until "quit" or its end (DriverSession); each command's output ends with "end ...".
// --offline points the client at a closed address, as with the network away. --account signs
// in (password, taking over other devices) before anything else; without it the stored
// account is used. CHAIN: none (default), signin, refresh, push, pull, folders, full.
// Exit status: 0 all done and every step YES; 1 a step reported NO; 2 bad usage;
// 3 no account (sign-in failed); 4 a script error.
#include "DriverChains.h"
#include "DriverEdits.h"
#include "DriverScript.h"
#include "DriverSession.h"
#include "DriverSummary.h"

#include "model/QXAccountTools.h"
#include "platform/dispatch/MainLoop.h"
#include "sync/QXDeviceHeaders.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXLoginRequestModel.h"
#include "sync/QXOutboxSender.h"
#include "sync/QXServerAddress.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// Nothing listens on port 1 of the loopback: every request fails at once, as offline.
constexpr const char* kOfflineURL = "http://127.0.0.1:1";

struct Options {
    std::string server;
    std::string device;
    std::string account;
    std::string password;
    std::string scriptText;
    std::string chain = "none";
    bool interactive = false;
};

void print(const std::string& line) {
    std::cout << line << std::endl;
}

int usage(const std::string& problem) {
    std::cerr << "qx_sync_driver: " << problem << "\n"
              << "usage: qx_sync_driver (--server URL | --offline) [--device ID] "
                 "[--account NAME:PASSWORD] [--script FILE] [--edit LINE]... [--chain CHAIN] "
                 "[--interactive]\n";
    return 2;
}

bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    out += text.str();
    if (!out.empty() && out.back() != '\n') out += '\n';
    return true;
}

bool signIn(const Options& options) {
    bool done = false;
    bool ok = false;
    QXLoginRequestModel::loadLoginPassword(options.password, options.account, "on",
                                           [&](const qx::Value&, bool success) {
                                               ok = success;
                                               done = true;
                                           });
    if (!qx::dispatch::MainLoop::runUntil([&] { return done; }, std::chrono::minutes(2)))
        return false;
    return ok && QXAccountTools::account() != nullptr;
}

} // namespace

int main(int argc, char** argv) {
    qx::dispatch::MainLoop::bindToCurrentThread();
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--server") {
            if (!value(options.server)) return usage("--server needs a URL");
        } else if (arg == "--offline") {
            options.server = kOfflineURL;
        } else if (arg == "--device") {
            if (!value(options.device)) return usage("--device needs an id");
        } else if (arg == "--account") {
            const auto colon = value(text) ? text.find(':') : std::string::npos;
            if (colon == std::string::npos || colon == 0)
                return usage("--account needs NAME:PASSWORD");
            options.account = text.substr(0, colon);
            options.password = text.substr(colon + 1);
        } else if (arg == "--script") {
            if (!value(text) || !readFile(text, options.scriptText))
                return usage("--script needs a readable file");
        } else if (arg == "--edit") {
            if (!value(text)) return usage("--edit needs a line");
            options.scriptText += text + "\n";
        } else if (arg == "--chain") {
            if (!value(options.chain) || !DriverChains::isKnown(options.chain))
                return usage("unknown chain");
        } else if (arg == "--interactive") {
            options.interactive = true;
        } else {
            return usage("unknown option " + arg);
        }
    }
    if (options.server.empty()) return usage("--server or --offline is needed");
    if (!options.device.empty())
        setenv(QXDeviceHeaders::kDeviceIdVariable, options.device.c_str(), 1);
    qx::Error error;
    if (!QXServerAddress::setNotesServerBaseURL(options.server, &error))
        return usage("bad server address: " + error.localizedDescription());
    std::string problem;
    auto script = DriverScript::parse(options.scriptText, problem);
    if (!script) {
        std::cerr << "qx_sync_driver: script " << problem << "\n";
        return 4;
    }

    if (!options.account.empty() && !signIn(options)) {
        std::cerr << "qx_sync_driver: the sign-in failed\n";
        return 3;
    }
    auto account = QXAccountTools::account();
    if (!account) {
        std::cerr << "qx_sync_driver: nobody is signed in\n";
        return 3;
    }
    print("signed-in " + account->user_id);

    DriverEdits edits(print);
    if (!edits.apply(*script, problem)) {
        std::cerr << "qx_sync_driver: script " << problem << "\n";
        return 4;
    }
    const bool chainOk = DriverChains::run(options.chain, print);
    if (options.interactive) DriverSession(print).run();
    // Let every request still in flight end, its answer stored and what waited behind it sent,
    // before the tables are read.
    qx::dispatch::MainLoop::runUntil(
        [] { return QXHttpsRequest::requestsInFlight() == 0 && QXOutboxSender::taken() == 0; },
        std::chrono::minutes(1));
    const long long pending = DriverSummary::print(print);
    print("pending " + std::to_string(pending));
    const int status = chainOk ? 0 : 1;
    print("done " + std::to_string(status));
    return status;
}
