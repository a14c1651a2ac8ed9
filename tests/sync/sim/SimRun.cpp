#include "SimRun.h"

#include "SimHolding.h"
#include "SimInvariants.h"
#include "SimRunner.h"

#include <chrono>
#include <cstdlib>

namespace qx::sim {

namespace {

constexpr const char* kAccount = "13800138000";
constexpr const char* kPassword = "secret-Pass1";

} // namespace

std::string joined(const SimReply& reply) {
    std::string out;
    for (const auto& line : reply.lines)
        if (line.rfind("edit ", 0) == 0 || line.rfind("step ", 0) == 0 ||
            line.rfind("saw ", 0) == 0)
            out += (out.empty() ? "" : "; ") + line;
    return out + (out.empty() ? "" : "; ") + "end " + reply.end;
}

std::string SimRunner::arm(SimAction& action, const std::string& text, bool lastsOneStep) {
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
    } else if (roll < 30 && !lastsOneStep) {
        // A refusal in words, of the record whose text it is (an action without a text of
        // its own would have the first request of any record refused).
        fault.code = "ParamsError";
        fault.msg = "参数错误";
        fault.times = 1;
        words = "refused in words";
        action.refusal = true;
    } else {
        return {};
    }
    // A fault on the first request of any kind ("/") is cleared after the step, so that it
    // never meets a request of a later step.
    if (lastsOneStep) words += " (this step)";
    server_->setFaultCarrying(text, fault);
    return " [" + words + " on \"" + text + "\"]";
}

SimReply SimRunner::run(int who, SimAction& action, bool async, int number,
                        const std::string& label, const std::string& fault) {
    const SimReply reply = client(who).run((async ? "& " : "") + action.line);
    note("S" + std::to_string(number) + label + " " + name(who) + ": " + (async ? "& " : "") +
         action.line + fault + " -> " + joined(reply));
    if (!async) stuck(name(who), reply, action.line);
    actions_.record(action, reply, async, number, name(who), model_);
    return reply;
}

SimAction SimRunner::choose(int who) {
    actions_.holding(name(who), stateOf(who));
    return actions_.next(name(who));
}

void SimRunner::act(int number, int who) {
    SimAction action = choose(who);
    if (random_.chance(20)) return hold(number, who, action);
    const std::string text = action.token.empty() ? "/" : action.token;
    const std::string fault = arm(action, text, text == "/");
    run(who, action, false, number, "", fault);
    // A refusal in words belongs to this step's request: left armed (another fault on a text
    // of the same request took that one), it would refuse a later request carrying the text (a
    // note's title rides in every later save of it), which the model took for this action's.
    if (text == "/" || action.refusal) server_->clearFaultCarrying(text);
}

void SimRunner::idle(int who) {
    const SimReply reply = client(who).run("idle");
    stuck(name(who), reply, "idle");
}

void SimRunner::restart(int number, int who, const std::string& why) {
    client(who).kill();
    server_->releaseHeldReplies();
    const bool started = client(who).start(false);
    note("S" + std::to_string(number) + " " + name(who) + ": restart (" + why + ")" +
         (started ? "" : " FAILED"));
    if (!started)
        outcome_.problems.push_back("stuck: client " + name(who) + " did not start again");
}

// With QX_SIM_DUMP set, each step's trace starts with what the server and each client hold
// (for reading a failing seed's replay).
void SimRunner::dump(int number) {
    if (!std::getenv("QX_SIM_DUMP")) return;
    auto line = [](const SimHolding& holding) {
        std::string text;
        for (const auto& [id, fields] : holding.byId())
            text += " [" + id + ": " + fields + "]";
        return text;
    };
    note("dump S" + std::to_string(number) + " server:" + line(serverHolding(*server_, userId_)));
    for (int c : {0, 1}) {
        const auto state = clientState(client(c).databaseFile(), userId_);
        std::string pending;
        for (const auto& row : state.pending)
            pending += " {" + row + "}";
        note("dump S" + std::to_string(number) + " " + name(c) + ":" + line(state.live) + pending);
    }
}

void SimRunner::step(int number) {
    dump(number);
    const int who = static_cast<int>(random_.below(2));
    const auto roll = random_.below(100);
    if (roll < 16) return refresh(number, who);
    if (roll < 19) return restart(number, who, "killed between steps");
    if (roll >= kSceneRoll) return scene(number, who);
    act(number, who);
}

// The faults end; every client settles what it started, then refreshes twice, in turns.
void SimRunner::settle() {
    server_->clearFaults();
    server_->releaseHeldReplies();
    for (int c : {0, 1})
        idle(c);
    dump(options_.steps + 1);
    for (int round = 0; round < 2; ++round)
        for (int c : {0, 1}) {
            const SimReply reply = client(c).run("chain refresh");
            note("end " + name(c) + ": refresh -> " + joined(reply));
            stuck(name(c), reply, "refresh");
        }
    for (int c : {0, 1})
        idle(c);
    dump(options_.steps + 2);
    for (int c : {0, 1})
        client(c).stop();
}

SimOutcome SimRunner::go() {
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
            states.emplace_back(name(c), clientState(client(c).databaseFile(), userId_));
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

SimOutcome runSimulation(const SimOptions& options) {
    return SimRunner(options).go();
}

} // namespace qx::sim
