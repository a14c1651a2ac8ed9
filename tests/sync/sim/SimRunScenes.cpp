// The scenes of a run: short sequences of actions on one record, each built so that one chosen
// request meets a fault while the others go on (lock, unlock, lock with the unlock's answer
// held, lost or cut by a kill; moves there and back; a lock, pin or move while a save or pin of
// the note is out; twenty saves behind a lost answer; a pull or the folder tree read while an
// answer is held; refusals in words of deletes, locks and moves; another device writing a
// record whose change was refused; a tick on one device while the other edits the text).
// A scene that finds no record to play on is one plain action.
#include "SimChecks.h"
#include "SimRunner.h"

namespace qx::sim {

namespace {

const char* const kFaultWords[] = {"hold", "drop-reply", "hold, then kill"};

} // namespace

std::string SimRunner::idOf(int who, const std::string& key) {
    const SimClientState state = stateOf(who);
    std::string id;
    for (const auto& note : state.live.notes)
        if (SimCheck::keyOf(note.title) == key) id = "note " + note.id;
    for (const auto& item : state.live.items)
        if (SimCheck::itemKeyOf(item.content) == key) id = "item " + item.id;
    for (const auto& folder : state.live.folders)
        if (SimCheck::keyOf(folder.name) == key) id = "folder " + folder.id;
    // Only a record the server holds: a request of one it does not know yet waits for its
    // create, and a fault armed for it would meet nothing.
    if (id.empty() || !serverHolding(*server_, userId_).byId().count(id)) return {};
    return id.substr(id.find(' ') + 1);
}

void SimRunner::scene(int number, int who) {
    actions_.holding(name(who), stateOf(who));
    switch (random_.below(8)) {
    case 0:
        return sceneToggle(number, who);
    case 1:
        return sceneMoveBack(number, who);
    case 2:
        return sceneDuringSave(number, who);
    case 3:
        return sceneManySaves(number, who);
    case 4:
        return sceneReadWhileHeld(number, who);
    case 5:
        return sceneRefusal(number, who);
    case 6:
        return sceneRefusedThenOther(number, who);
    default:
        return sceneTickWhileEdit(number, who);
    }
}

bool SimRunner::runFaulted(int number, int who, SimAction& action, const std::string& label,
                           int kind, const std::string& carrying) {
    qx::server::PathFault fault = heldReply();
    if (kind == 1) {
        fault = {};
        fault.dropReplyAfterCommit = true;
        fault.times = 1;
    }
    const int before = heldNow();
    server_->setFaultCarrying(carrying, fault);
    const std::string words = std::string(" [") + kFaultWords[kind] + " on \"" + carrying + "\"]";
    const SimReply reply = run(who, action, true, number, label, words);
    return kind != 1 && reply.ok() && server_->awaitHeldRequests(before + 1, kHoldArrival);
}

void SimRunner::endFaulted(int number, int who, int kind, bool arrived,
                           const std::string& carrying) {
    if (kind == 2 && arrived) {
        restart(number, who, "killed with the answer held");
    } else if (kind == 0 && arrived) {
        releaseHeld(number);
    } else if (kind != 1) {
        note("S" + std::to_string(number) + " (the held request was not sent)");
    }
    idle(who);
    server_->clearFaultCarrying(carrying);
}

// Lock, unlock, lock (or pin, unpin, pin): the unlock's answer held, lost or cut by a kill while
// the third is queued behind it.
void SimRunner::sceneToggle(int number, int who) {
    const std::string op = random_.chance(50) ? "pin" : "lock";
    const std::string key = actions_.heldNote(name(who));
    const std::string id = key.empty() ? std::string() : idOf(who, key);
    if (id.empty()) return act(number, who);
    const int kind = static_cast<int>(random_.below(3));
    SimAction first = actions_.about(op, key);
    run(who, first, false, number, "x", "");
    SimAction middle = actions_.about(op, key);
    const bool arrived = runFaulted(number, who, middle, "y", kind, id);
    SimAction last = actions_.about(op, key);
    run(who, last, true, number, "z", "");
    endFaulted(number, who, kind, arrived, id);
}

// A move into another folder (or out of its own) whose answer is held, lost or cut by a kill,
// then a move back where the note was.
void SimRunner::sceneMoveBack(int number, int who) {
    const std::string key = actions_.heldNote(name(who));
    const std::string id = key.empty() ? std::string() : idOf(who, key);
    if (id.empty()) return act(number, who);
    const SimClientState state = stateOf(who);
    std::string from = "-";
    if (auto link = state.live.links.find(id); link != state.live.links.end())
        for (const auto& folder : state.live.folders)
            if (folder.id == link->second) from = SimCheck::keyOf(folder.name);
    std::string to = actions_.heldFolder(name(who), from);
    if (to.empty()) to = "-";
    if (to == from) return act(number, who);
    const int kind = static_cast<int>(random_.below(3));
    SimAction there = actions_.about("move", key, {}, to);
    const bool arrived = runFaulted(number, who, there, "x", kind, id);
    SimAction back = actions_.about("move", key, {}, from);
    run(who, back, true, number, "y", "");
    endFaulted(number, who, kind, arrived, id);
}

// A save or a pin of a note held at the server; meanwhile the same client locks, pins or moves
// the note; the answers go out in a chosen order.
void SimRunner::sceneDuringSave(int number, int who) {
    const std::string key = actions_.heldNote(name(who));
    const std::string id = key.empty() ? std::string() : idOf(who, key);
    if (id.empty()) return act(number, who);
    const auto firstRoll = random_.below(3);
    SimAction first = firstRoll == 0 ? actions_.about("pin", key)
                      : actions_.kindOf(key) == 'c' && firstRoll == 1
                          ? actions_.about("edit", key)
                          : actions_.about("rename", key);
    const std::string carrying = first.token.empty() ? id : first.token;
    const bool arrived = runFaulted(number, who, first, "x", 0, carrying);
    const auto secondRoll = random_.below(3);
    const std::string folder = secondRoll == 2 ? actions_.heldFolder(name(who), {}) : "";
    SimAction second = secondRoll == 0  ? actions_.about("lock", key)
                       : folder.empty() ? actions_.about("pin", key)
                                        : actions_.about("move", key, {}, folder);
    run(who, second, true, number, "y", "");
    if (arrived)
        releaseHeld(number);
    else
        note("S" + std::to_string(number) + " (the held request was not sent)");
    server_->clearFaultCarrying(carrying);
    afterRelease(number, who, who);
}

// Twenty saves of an item (or a common note's text), the first one's answer lost after the
// server took it, the others made while it is owed.
void SimRunner::sceneManySaves(int number, int who) {
    const char kind = random_.chance(50) ? 'd' : 'l';
    const std::string list = actions_.heldNote(name(who), kind);
    const std::string item = list.empty() ? std::string() : actions_.heldItem(name(who), list);
    const std::string key = item.empty() ? actions_.heldNote(name(who)) : list;
    if (key.empty() || (item.empty() && actions_.kindOf(key) != 'c')) return act(number, who);
    auto save = [&] {
        return item.empty() ? actions_.about("edit", key) : actions_.about("itemedit", key, item);
    };
    SimAction first = save();
    runFaulted(number, who, first, "x", 1, first.token);
    for (int i = 2; i <= 20; ++i) {
        SimAction next = save();
        run(who, next, true, number, "x" + std::to_string(i), "");
    }
    idle(who);
    server_->clearFaultCarrying(first.token);
}

// A lock, pin, rename or delete whose answer is held while the same client pulls or reads the
// folder tree; then the answer goes out.
void SimRunner::sceneReadWhileHeld(int number, int who) {
    const auto roll = random_.below(6);
    SimAction action;
    const std::string note = actions_.heldNote(name(who));
    const std::string folder = actions_.heldFolder(name(who), {});
    if (roll <= 3 && !note.empty()) {
        static const char* const ops[] = {"lock", "pin", "rename", "delete"};
        action = actions_.about(ops[roll], note);
    } else if (roll >= 4 && !folder.empty()) {
        action = actions_.about(roll == 4 ? "renfolder" : "rmfolder", {}, {}, folder);
    } else {
        return act(number, who);
    }
    const std::string carrying =
        action.token.empty() ? idOf(who, action.note.empty() ? folder : note) : action.token;
    if (carrying.empty()) return act(number, who);
    const bool arrived = runFaulted(number, who, action, "x", 0, carrying);
    const std::string chain = random_.chance(50) ? "pull" : "folders";
    if (arrived) {
        const int pullSeq = model_.next(number);
        const SimReply reply = client(who).run("chain " + chain);
        noteRefresh(number, who, reply, " (" + chain + " while an answer is held)", 0, pullSeq);
    }
    endFaulted(number, who, 0, arrived, carrying);
}

// A delete, lock, move or folder delete refused in words by the server.
void SimRunner::sceneRefusal(int number, int who) {
    const auto roll = random_.below(4);
    const std::string note = actions_.heldNote(name(who));
    SimAction action;
    if (roll == 3) {
        const std::string folder = actions_.heldFolder(name(who), {});
        if (folder.empty()) return act(number, who);
        action = actions_.about("rmfolder", {}, {}, folder);
    } else if (note.empty()) {
        return act(number, who);
    } else if (roll == 2) {
        const std::string folder = actions_.heldFolder(name(who), {});
        action = actions_.about("move", note, {}, folder.empty() ? "-" : folder);
    } else {
        action = actions_.about(roll == 0 ? "delete" : "lock", note);
    }
    const std::string id = idOf(who, note.empty() || roll == 3 ? action.folder : note);
    if (id.empty()) return act(number, who);
    qx::server::PathFault refused;
    refused.code = "ParamsError";
    refused.msg = "参数错误";
    refused.times = 1;
    server_->setFaultCarrying(id, refused);
    action.refusal = true;
    run(who, action, false, number, "", " [refused in words on \"" + id + "\"]");
    server_->clearFaultCarrying(id);
}

// A save refused in words; the other client pulls and writes the same record; the first one
// pulls: it must show the other's write.
void SimRunner::sceneRefusedThenOther(int number, int who) {
    const std::string note = actions_.heldNote(name(who));
    if (note.empty()) return act(number, who);
    SimAction refused = actions_.about(
        actions_.kindOf(note) == 'c' && random_.chance(50) ? "edit" : "rename", note);
    qx::server::PathFault words;
    words.code = "ParamsError";
    words.msg = "参数错误";
    words.times = 1;
    server_->setFaultCarrying(refused.token, words);
    refused.refusal = true;
    run(who, refused, false, number, "", " [refused in words on \"" + refused.token + "\"]");
    server_->clearFaultCarrying(refused.token);
    auto refreshOf = [&](int side) {
        const int pushSeq = model_.next(number);
        const int pullSeq = model_.next(number);
        noteRefresh(number, side, client(side).run("chain refresh"), "", pushSeq, pullSeq);
    };
    const int other = 1 - who;
    refreshOf(other);
    if (!idOf(other, note).empty()) {
        SimAction write = actions_.about(refused.op, note);
        run(other, write, false, number, "b", "");
    }
    refreshOf(who);
}

// One client ticks an item off while the other, not having pulled, edits its text.
void SimRunner::sceneTickWhileEdit(int number, int who) {
    const int other = 1 - who;
    const std::string list = actions_.heldNote(name(who), 'd');
    const std::string item = list.empty() ? std::string() : actions_.heldItem(name(who), list);
    if (item.empty() || idOf(other, item).empty()) return act(number, who);
    SimAction tick = actions_.about("check", list, item);
    SimAction edit = actions_.about("itemedit", list, item);
    const bool tickFirst = random_.chance(50);
    run(tickFirst ? who : other, tickFirst ? tick : edit, false, number, "", "");
    run(tickFirst ? other : who, tickFirst ? edit : tick, false, number, "b", "");
}

} // namespace qx::sim
