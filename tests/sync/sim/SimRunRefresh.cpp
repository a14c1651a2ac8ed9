// The refreshes of a run, with the faults a pull meets: a reply dropped after the server read
// it, a 503, a reply held while the other client changes things, the server out for every
// request; now and then the full download instead, with its own fault.
#include "SimRunner.h"

#include <algorithm>

namespace qx::sim {

namespace {

// The pulls of a refresh (each runs every time) and of the folder tree.
const std::vector<std::string> kPulls = {"/common_notes", "/upgrade/todo_notes", "/timeline_notes",
                                         "/folders_and_notes"};
// With the item pulls, which run only when there are items to read.
const std::vector<std::string> kAnyPull = {"/common_notes",        "/upgrade/todo_notes",
                                           "/upgrade/todo_chunks", "/timeline_notes",
                                           "/timeline_chunks",     "/folders_and_notes"};
// A held pull waits for the refresh's push first.
constexpr auto kPullArrival = std::chrono::seconds(10);

qx::server::PathFault spoiled(SimRandom& random, std::string& words) {
    qx::server::PathFault fault;
    fault.times = 1;
    if (random.chance(50)) {
        fault.dropReplyAfterCommit = true;
        words = "drop-reply";
    } else {
        fault.httpStatus = 503;
        words = "503";
    }
    return fault;
}

} // namespace

void SimRunner::refresh(int number, int who) {
    const auto roll = random_.below(100);
    if (roll < 10) return refreshHeld(number, who, random_.pick(kPulls));
    std::string chain = "refresh", path, words;
    qx::server::PathFault fault;
    if (roll < 20) {
        chain = "full";
        if (random_.chance(50)) path = "/upgrade/all";
    } else if (roll < 30) {
        path = "/";
    } else if (roll < 50) {
        path = random_.pick(kAnyPull);
    }
    if (path == "/") {
        fault.httpStatus = 503;
        words = " [503 on every request]";
        server_->setFaultCarrying("/", fault);
    } else if (!path.empty()) {
        fault = spoiled(random_, words);
        words = " [" + words + " on " + path + "]";
        server_->setFault(path, fault);
    }
    const int pushSeq = model_.next(number);
    const int pullSeq = model_.next(number);
    const SimReply reply = client(who).run("chain " + chain);
    if (path == "/")
        server_->clearFaultCarrying("/");
    else if (!path.empty())
        server_->clearFault(path);
    noteRefresh(number, who, reply, (chain == "full" ? " (full download)" : "") + words, pushSeq,
                pullSeq);
}

// The pull's reply is held after the server read what it sends; meanwhile the other client
// makes a change (its own request answered at once); then the stale reply goes out.
void SimRunner::refreshHeld(int number, int who, const std::string& path) {
    const int before = heldNow();
    server_->setFault(path, heldReply());
    const int pushSeq = model_.next(number);
    const int pullSeq = model_.next(number);
    client(who).send("chain refresh");
    const bool arrived = server_->awaitHeldRequests(before + 1, kPullArrival);
    server_->clearFault(path);
    note("S" + std::to_string(number) + " " + name(who) + ": & refresh [hold on " + path +
         (arrived ? "" : ", not sent") + "]");
    if (arrived) {
        SimAction change = choose(1 - who);
        run(1 - who, change, false, number, "b", "");
        releaseHeld(number);
    }
    const SimReply reply = client(who).collect();
    noteRefresh(number, who, reply, " (held pull)", pushSeq, pullSeq);
}

void SimRunner::noteRefresh(int number, int who, const SimReply& reply, const std::string& words,
                            int pushSeq, int pullSeq) {
    note("S" + std::to_string(number) + " " + name(who) + ": refresh" + words + " -> " +
         joined(reply));
    stuck(name(who), reply, "refresh");
    auto has = [&](const char* line) {
        return std::find(reply.lines.begin(), reply.lines.end(), line) != reply.lines.end();
    };
    if (has("step push-all ok")) model_.pushedAt[name(who)].push_back(pushSeq);
    // The full download brings every live record, but keeps timeline records the server
    // deleted before it (their deletions come with the next pull): only a pull counts as
    // having seen the other device's changes.
    if (has("step pull-all ok")) model_.pulledAt[name(who)].push_back(pullSeq);
}

} // namespace qx::sim
