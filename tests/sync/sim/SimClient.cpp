/*
 * Runs one driver process for a device and speaks with it line by line. start() launches it and
 * waits for "ready", send() writes a command, and collect() reads up to the closing "end" line.
 * Replies carry no mark of their command, so each send() needs its own collect() before the next
 * reply can be read correctly. After kill() or stop() there is no process, and commands give
 * "lost" until start() is called again.
 */
#include "SimClient.h"

#include <filesystem>

namespace qx::sim {

namespace {
// A command ends long before this unless the driver is stuck (its own requests time out).
constexpr auto kReplyLimit = std::chrono::seconds(150);
} // namespace

std::string SimReply::after(const std::string& prefix) const {
    for (const auto& line : lines)
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    return {};
}

SimClient::SimClient(std::string name, std::string directory, std::string serverURL,
                     std::string account)
    : name_(std::move(name)), directory_(std::move(directory)), serverURL_(std::move(serverURL)),
      account_(std::move(account)) {
    std::filesystem::create_directories(directory_);
}

bool SimClient::start(bool signIn) {
    std::vector<std::string> args{"--server", serverURL_, "--device", "sim-device-" + name_,
                                  "--interactive"};
    if (signIn) args.insert(args.end(), {"--account", account_, "--chain", "signin"});
    // HOME and the XDG paths all lie under this device's directory, so devices share no files and
    // a restart finds the account and database of the run before.
    process_ = std::make_unique<SimProcess>(
        QX_SIM_DRIVER, args,
        std::map<std::string, std::string>{{"HOME", directory_},
                                           {"XDG_CONFIG_HOME", directory_ + "/.config"},
                                           {"XDG_CACHE_HOME", directory_ + "/.cache"},
                                           {"XDG_DATA_HOME", directory_ + "/.local/share"}},
        directory_ + "/driver.err");
    if (!process_->started()) return false;
    // One deadline covers the whole wait, so a driver that keeps printing other lines cannot
    // extend it.
    const auto deadline = std::chrono::steady_clock::now() + kReplyLimit;
    while (auto line = process_->readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
               deadline - std::chrono::steady_clock::now())))
        if (*line == "ready") return true;
    return false;
}

bool SimClient::send(const std::string& command) {
    return process_ && process_->writeLine(command);
}

SimReply SimClient::collect() {
    SimReply reply;
    const auto deadline = std::chrono::steady_clock::now() + kReplyLimit;
    while (process_) {
        auto line = process_->readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
        if (!line) break;
        if (line->rfind("end ", 0) == 0) {
            reply.end = line->substr(4);
            return reply;
        }
        if (line->rfind("async ", 0) != 0) reply.lines.push_back(*line);
    }
    // Reached with no process, at the end of its output or at the deadline; lines read until then
    // stay in the reply.
    reply.end = "lost";
    return reply;
}

SimReply SimClient::run(const std::string& command) {
    if (!send(command)) return {{}, "lost"};
    return collect();
}

void SimClient::kill() {
    if (process_) process_->kill();
    // Dropping the process makes send() fail from here on, rather than write to a dead driver.
    process_.reset();
}

void SimClient::stop() {
    if (!process_) return;
    process_->writeLine("quit");
    process_->finish(std::chrono::seconds(30));
    process_.reset();
}

} // namespace qx::sim
