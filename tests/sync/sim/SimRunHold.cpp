// The steps that hold a request's reply at the server (after it committed) while more happens:
// a second action on the same client or the other, a save of the same record typed back to
// the held text, a kill; then the replies go out in a chosen order.
#include "SimRunner.h"

#include <algorithm>

namespace qx::sim {

qx::server::PathFault SimRunner::heldReply() {
    qx::server::PathFault held;
    held.delay = kHoldLimit;
    held.times = 1;
    return held;
}

// The action's request is held after the server committed it; meanwhile a second action (on
// the same client, or the other) may go out, held too; then the replies are released in a
// chosen order, or the client is killed with its request out.
void SimRunner::hold(int number, int who, SimAction action) {
    const std::string text = action.token.empty() ? "/" : action.token;
    const int before = heldNow();
    server_->setFaultCarrying(text, heldReply());
    const SimReply reply = client(who).run("& " + action.line);
    // An edit naming nothing here sent nothing.
    const bool arrived = reply.ok() && server_->awaitHeldRequests(before + 1, kHoldArrival);
    server_->clearFaultCarrying(text);
    note("S" + std::to_string(number) + " " + name(who) + ": & " + action.line + " [hold on \"" +
         text + "\"" + (arrived ? "" : ", not sent") + "] -> " + joined(reply));
    actions_.record(action, reply, true, number, name(who), model_);
    if (!arrived) {
        if (reply.ok()) idle(who);
        return;
    }
    const auto next = random_.below(4);
    if (next == 0) return restart(number, who, "killed with its request held");
    if (next == 1) return saveAgain(number, who, action);
    // The second action: on the same client (started, not waited for: its request may queue
    // behind the held one), mostly a change of the held record; or on the other client.
    const int other = next == 2 ? who : 1 - who;
    SimAction second;
    if (other != who || !random_.chance(60) || !actions_.behind(action, second))
        second = choose(other);
    const bool holdSecond = !second.token.empty() && random_.chance(50);
    if (holdSecond) server_->setFaultCarrying(second.token, heldReply());
    const SimReply secondReply = client(other).run("& " + second.line);
    const bool secondHeld =
        holdSecond && secondReply.ok() && server_->awaitHeldRequests(before + 2, kHoldArrival);
    if (holdSecond) server_->clearFaultCarrying(second.token);
    note("S" + std::to_string(number) + "b " + name(other) + ": & " + second.line +
         (holdSecond ? std::string(" [hold on \"") + second.token + "\"" +
                           (secondHeld ? "" : ", not sent") + "]"
                     : "") +
         " -> " + joined(secondReply));
    actions_.record(second, secondReply, true, number, name(other), model_);
    releaseHeld(number);
    afterRelease(number, who, other);
}

// Saves "B" of the held record, then its held text again: the third save's text is the first
// one's, and whatever the answers do, it must stay the record's text.
void SimRunner::saveAgain(int number, int who, const SimAction& first) {
    SimAction second;
    if (!actions_.resave(first, second)) {
        releaseHeld(number);
        return afterRelease(number, who, who);
    }
    run(who, second, true, number, "b", "");
    SimAction third = first;
    // The third save's request meets a fault of its own: its text is the held one's.
    std::string fault;
    if (random_.chance(50)) {
        qx::server::PathFault refused;
        refused.httpStatus = random_.chance(50) ? 503 : 0;
        refused.dropReplyAfterCommit = refused.httpStatus == 0;
        refused.times = 1;
        // The held request carries the text too: the fault is for the next one.
        server_->setFaultCarrying(first.token, refused);
        fault = std::string(" [") + (refused.httpStatus ? "503" : "drop-reply") + " on \"" +
                first.token + "\"]";
    }
    run(who, third, true, number, "c", fault);
    releaseHeld(number);
    afterRelease(number, who, who);
}

// The held replies go out newest first or oldest first, each before the next.
void SimRunner::releaseHeld(int number) {
    const auto turns = server_->heldRequests();
    const bool newestFirst = random_.chance(50);
    note("S" + std::to_string(number) + "r release " + std::to_string(turns.size()) +
         (newestFirst ? " newest first" : " oldest first"));
    std::vector<int> order;
    for (const auto& [turn, body] : turns)
        order.push_back(turn);
    if (newestFirst) std::reverse(order.begin(), order.end());
    for (int turn : order) {
        const int left = heldNow() - 1;
        server_->releaseHeldReply(turn);
        while (heldNow() > left)
            server_->awaitHeldRequests(0, std::chrono::milliseconds(1));
    }
}

void SimRunner::afterRelease(int number, int who, int other) {
    // A kill between an answer and the client's next step: what it stored must be enough.
    if (random_.chance(15)) {
        restart(number, who, "killed after the answers");
        if (other == who) return;
        return idle(other);
    }
    idle(who);
    if (other != who) idle(other);
}

} // namespace qx::sim
