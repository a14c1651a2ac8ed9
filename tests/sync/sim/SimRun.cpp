#include "SimRun.h"

#include "SimActions.h"
#include "SimHolding.h"
#include "SimInvariants.h"

#include "NotesServer.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace qx::sim {

namespace {

constexpr const char* kAccount = "13800138000";
constexpr const char* kPassword = "secret-Pass1";
// Held replies wait for the run to release them; this only bounds a run that forgets one.
constexpr auto kHoldLimit = std::chrono::seconds(60);
// How long a request armed to be held may take to reach the server. A request that does not
// leave at once waits for something (an item for its note's create) and is not held.
constexpr auto kHoldArrival = std::chrono::milliseconds(1500);

std::string joined(const SimReply& reply) {
    std::string out;
    for (const auto& line : reply.lines)
        if (line.rfind("edit ", 0) == 0 || line.rfind("step ", 0) == 0 ||
            line.rfind("saw ", 0) == 0)
            out += (out.empty() ? "" : "; ") + line;
    return out + (out.empty() ? "" : "; ") + "end " + reply.end;
}

class Run {
public:
    explicit Run(const SimOptions& options)
        : options_(options), random_(options.seed), actions_(random_) {}

    SimOutcome go();

private:
    SimClient& client(int which) { return *clients_[which]; }
    void step(int number);
    void act(int number, int who);
    void hold(int number, int who, const SimAction& action);
    void refresh(int number, int who, bool outage);
    void restart(int number, int who, const std::string& why);
    void settle();
    // Arms a fault for the first request carrying `text`; answers its trace words.
    std::string arm(const std::string& text, bool lastsOneStep);
    void note(const std::string& line) { outcome_.trace.push_back(line); }
    void stuck(const std::string& who, const SimReply& reply, const std::string& what) {
        if (reply.end == "lost" || (reply.end == "failed" && what == "idle"))
            outcome_.problems.push_back("stuck: client " + who + " gave no answer to " + what);
    }
    int heldNow() const { return static_cast<int>(server_->heldRequests().size()); }

    SimOptions options_;
    SimRandom random_;
    SimActions actions_;
    SimModel model_;
    SimOutcome outcome_;
    std::unique_ptr<qx::server::NotesServer> server_;
    std::unique_ptr<SimClient> clients_[2];
    std::string userId_;
};

std::string Run::arm(const std::string& text, bool lastsOneStep) {
    const auto roll = random_.below(100);
    qx::server::PathFault fault;
    std::string words;
    if (roll < 15) {
        fault.dropReplyAfterCommit = true;
        fault.times = random_.chance(30) ? 2 : 1;
        words = "drop-reply x" + std::to_string(fault.times);
    } else if (roll < 25) {
        fault.httpStatus = 503;
        fault.times = random_.chance(30) ? 2 : 1;
        words = "503 x" + std::to_string(fault.times);
    } else {
        return {};
    }
    // A fault on the first request of any kind ("/") is cleared after the step, so that it
    // never meets a request of a later step.
    if (lastsOneStep) words += " (this step)";
    server_->setFaultCarrying(text, fault);
    return " [" + words + " on \"" + text + "\"]";
}

void Run::act(int number, int who) {
    const SimAction action = actions_.next();
    const std::string name = client(who).name();
    if (random_.chance(20)) return hold(number, who, action);
    const std::string text = action.token.empty() ? "/" : action.token;
    const std::string fault = arm(text, text == "/");
    const SimReply reply = client(who).run(action.line);
    if (text == "/") server_->clearFaultCarrying(text);
    note("S" + std::to_string(number) + " " + name + ": " + action.line + fault + " -> " +
         joined(reply));
    stuck(name, reply, action.line);
    actions_.record(action, reply, false, number, name, model_);
}

// The action's request is held after the server committed it; meanwhile a second action (on
// the same client, or the other) may go out, held too; then the replies are released in a
// chosen order, or the client is killed with its request out.
void Run::hold(int number, int who, const SimAction& action) {
    const std::string name = client(who).name();
    const std::string text = action.token.empty() ? "/" : action.token;
    qx::server::PathFault held;
    held.delay = kHoldLimit;
    held.times = 1;
    const int before = heldNow();
    server_->setFaultCarrying(text, held);
    SimReply reply = client(who).run("& " + action.line);
    // An edit naming nothing here sent nothing.
    const bool arrived = reply.ok() && server_->awaitHeldRequests(before + 1, kHoldArrival);
    server_->clearFaultCarrying(text);
    note("S" + std::to_string(number) + " " + name + ": & " + action.line + " [hold on \"" + text +
         "\"" + (arrived ? "" : ", not sent") + "] -> " + joined(reply));
    actions_.record(action, reply, true, number, name, model_);
    if (!arrived) {
        if (!reply.ok()) return;
        SimReply idle = client(who).run("idle");
        stuck(name, idle, "idle");
        return;
    }
    const auto next = random_.below(3);
    if (next == 0) return restart(number, who, "killed with its request held");
    // The second action: on the same client (started, not waited for: its request may queue
    // behind the held one) or on the other one.
    const int other = next == 1 ? who : 1 - who;
    const SimAction second = actions_.next();
    const bool holdSecond = !second.token.empty() && random_.chance(50);
    if (holdSecond) {
        qx::server::PathFault also = held;
        server_->setFaultCarrying(second.token, also);
    }
    SimReply secondReply = client(other).run("& " + second.line);
    const bool secondHeld =
        holdSecond && secondReply.ok() && server_->awaitHeldRequests(before + 2, kHoldArrival);
    if (holdSecond) server_->clearFaultCarrying(second.token);
    note("S" + std::to_string(number) + "b " + client(other).name() + ": & " + second.line +
         (holdSecond ? std::string(" [hold on \"") + second.token + "\"" +
                           (secondHeld ? "" : ", not sent") + "]"
                     : "") +
         " -> " + joined(secondReply));
    actions_.record(second, secondReply, true, number, client(other).name(), model_);
    // Release in a chosen order: the turns held now, newest first or oldest first.
    auto turns = server_->heldRequests();
    const bool newestFirst = random_.chance(50);
    note("S" + std::to_string(number) + "c release " + std::to_string(turns.size()) +
         (newestFirst ? " newest first" : " oldest first"));
    std::vector<int> order;
    for (const auto& [turn, body] : turns)
        order.push_back(turn);
    if (newestFirst) std::reverse(order.begin(), order.end());
    for (int turn : order) {
        const int left = heldNow() - 1;
        server_->releaseHeldReply(turn);
        // Each reply leaves before the next is released.
        while (heldNow() > left) {
            server_->awaitHeldRequests(0, std::chrono::milliseconds(1));
        }
    }
    for (int c : {who, other}) {
        SimReply idle = client(c).run("idle");
        stuck(client(c).name(), idle, "idle");
        if (other == who) break;
    }
}

void Run::refresh(int number, int who, bool outage) {
    if (outage) {
        qx::server::PathFault fault;
        fault.httpStatus = 503;
        server_->setFaultCarrying("/", fault);
    }
    const SimReply reply = client(who).run("chain refresh");
    if (outage) server_->clearFaultCarrying("/");
    note("S" + std::to_string(number) + " " + client(who).name() + ": refresh" +
         (outage ? " [503 on every request]" : "") + " -> " + joined(reply));
    stuck(client(who).name(), reply, "refresh");
    auto has = [&](const char* line) {
        return std::find(reply.lines.begin(), reply.lines.end(), line) != reply.lines.end();
    };
    if (has("step pull-all ok")) model_.pulledAt[client(who).name()] = number;
    if (has("step push-all ok")) model_.pushedAt[client(who).name()].push_back(number);
}

void Run::restart(int number, int who, const std::string& why) {
    client(who).kill();
    server_->releaseHeldReplies();
    const bool started = client(who).start(false);
    note("S" + std::to_string(number) + " " + client(who).name() + ": restart (" + why + ")" +
         (started ? "" : " FAILED"));
    if (!started)
        outcome_.problems.push_back("stuck: client " + client(who).name() + " did not start again");
}

void Run::step(int number) {
    const int who = static_cast<int>(random_.below(2));
    const auto roll = random_.below(100);
    if (roll < 14) return refresh(number, who, random_.chance(10));
    if (roll < 17) return restart(number, who, "killed between steps");
    act(number, who);
}

// The faults end; every client settles what it started, then refreshes twice, in turns.
void Run::settle() {
    server_->clearFaults();
    server_->releaseHeldReplies();
    for (int c : {0, 1}) {
        SimReply idle = client(c).run("idle");
        stuck(client(c).name(), idle, "idle");
    }
    for (int round = 0; round < 2; ++round)
        for (int c : {0, 1}) {
            const SimReply reply = client(c).run("chain refresh");
            note("end " + client(c).name() + ": refresh -> " + joined(reply));
            stuck(client(c).name(), reply, "refresh");
        }
    for (int c : {0, 1}) {
        SimReply idle = client(c).run("idle");
        stuck(client(c).name(), idle, "idle");
        client(c).stop();
    }
}

SimOutcome Run::go() {
    const auto start = std::chrono::steady_clock::now();
    note("seed " + std::to_string(options_.seed) + " steps " + std::to_string(options_.steps));
    server_ = std::make_unique<qx::server::NotesServer>();
    if (!server_->start()) {
        outcome_.problems.push_back("stuck: the server did not start: " + server_->error());
        return outcome_;
    }
    userId_ = server_->createAccount(kAccount, kPassword);
    const std::string account = std::string(kAccount) + ":" + kPassword;
    for (int c : {0, 1}) {
        const std::string name(1, static_cast<char>('A' + c));
        clients_[c] = std::make_unique<SimClient>(name, options_.directory + "/client-" + name,
                                                  server_->baseURL(), account);
        if (!clients_[c]->start(true)) {
            outcome_.problems.push_back("stuck: client " + name + " did not start");
            return outcome_;
        }
    }
    for (int number = 1; number <= options_.steps && outcome_.problems.empty(); ++number)
        step(number);
    if (outcome_.problems.empty()) settle();
    if (outcome_.problems.empty()) {
        std::vector<std::pair<std::string, SimClientState>> states;
        for (int c : {0, 1})
            states.emplace_back(client(c).name(), clientState(client(c).databaseFile(), userId_));
        outcome_.problems = checkInvariants(model_, serverHolding(*server_, userId_), states);
    }
    for (auto& c : clients_)
        if (c) c->kill();
    server_->stop();
    outcome_.passed = outcome_.problems.empty();
    outcome_.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return outcome_;
}

} // namespace

SimOutcome runSimulation(const SimOptions& options) {
    return Run(options).go();
}

} // namespace qx::sim
