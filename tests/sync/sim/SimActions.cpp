#include "SimActions.h"

#include <algorithm>

namespace qx::sim {

namespace {

// Actions by weight: notes 0-5, items 6-9, folders 10-14.
constexpr int kWeights[] = {
    5, // 0 new common note
    3, // 1 new to-do or timeline note
    6, // 2 edit a common note's content
    3, // 3 rename a note
    2, // 4 lock / unlock a note
    3, // 5 delete a note, or restore one
    6, // 6 add an item
    7, // 7 edit an item
    3, // 8 check an item off
    2, // 9 delete an item
    2, // 10 new folder or sub-folder
    2, // 11 rename a folder
    1, // 12 delete a folder
    3, // 13 move a note into a folder, or out of its folder
    1, // 14 disband a folder
};

} // namespace

SimAction SimActions::next(const std::string& who) {
    who_ = who;
    int total = 0;
    for (int weight : kWeights)
        total += weight;
    for (;;) {
        int roll = static_cast<int>(random_.below(static_cast<std::uint64_t>(total)));
        int which = 0;
        while (roll >= kWeights[which])
            roll -= kWeights[which++];
        SimAction action;
        const bool made = which <= 5   ? noteAction(action, which)
                          : which <= 9 ? itemAction(action, which)
                                       : folderAction(action, which);
        if (made) return action;
    }
}

bool SimActions::resave(const SimAction& first, SimAction& out) {
    if (first.token.empty()) return false;
    out = first;
    out.token = token();
    if (first.op == "edit") {
        out.line = "edit " + first.note + " " + out.token;
    } else if (first.op == "rename") {
        out.line = "rename " + first.note + " " + first.note + " " + out.token;
    } else if (first.op == "itemedit") {
        out.line = "itemedit " + first.note + " " + first.item + " " + first.item + " " + out.token;
    } else {
        return false;
    }
    return true;
}

std::string SimActions::pickHeld(const std::vector<std::string>& keys) {
    std::vector<std::string> held;
    const auto& holds = holds_[who_];
    for (const auto& key : keys)
        if (holds.count(key)) held.push_back(key);
    return !held.empty() && random_.chance(85) ? random_.pick(held) : random_.pick(keys);
}

void SimActions::pulled(const std::string& who, const std::string& from) {
    const auto theirs = holds_[from];
    holds_[who].insert(theirs.begin(), theirs.end());
}

// What the reply tells about the records `who` holds: an action done holds its records (a
// delete lets its record go), one refused as naming nothing ("no note \"n3\"") does not.
void SimActions::keep(const SimAction& action, const SimReply& reply, const std::string& who) {
    auto& holds = holds_[who];
    if (!reply.ok()) {
        const auto open = reply.end.find('"');
        const auto close = open == std::string::npos ? open : reply.end.find('"', open + 1);
        if (close != std::string::npos) holds.erase(reply.end.substr(open + 1, close - open - 1));
        return;
    }
    for (const auto* key : {&action.note, &action.item, &action.folder})
        if (!key->empty() && *key != "-") holds.insert(*key);
    if (action.op == "delete") holds.erase(action.note);
    if (action.op == "delitem") holds.erase(action.item);
    if (action.op == "rmfolder" || action.op == "disband") holds.erase(action.folder);
}

bool SimActions::behind(const SimAction& first, SimAction& out) {
    if (first.note.empty() || first.op == "restore" || first.op == "delete") return false;
    SimAction change;
    change.note = first.note;
    switch (random_.below(4)) {
    case 0:
        change.op = "delete";
        change.line = "delete " + change.note;
        deleted_.push_back(change.note);
        break;
    case 1:
        change.op = "lock";
        change.line = "lock " + change.note;
        break;
    case 2:
        if (folders_.empty()) return false;
        change.op = "move";
        change.folder = pickHeld(folders_);
        change.line = "move " + change.note + " " + change.folder;
        break;
    default:
        change.op = "rename";
        change.token = token();
        change.line = "rename " + change.note + " " + change.note + " " + change.token;
        break;
    }
    out = change;
    return true;
}

bool SimActions::noteAction(SimAction& action, int which) {
    if (which <= 1) {
        Note note{"n" + std::to_string(notes_.size() + 1), 'c'};
        action.note = note.key;
        if (which == 0) {
            action.op = "common";
            action.token = token();
            action.line = "common " + note.key + " " + action.token;
        } else {
            note.kind = random_.chance(50) ? 'd' : 'l';
            action.op = note.kind == 'd' ? "todo" : "timeline";
            action.line = action.op + " " + note.key + " 0";
        }
        notes_.push_back(note);
        return true;
    }
    if (notes_.empty()) return false;
    std::vector<std::string> keys;
    for (const auto& each : notes_)
        keys.push_back(each.key);
    const std::string picked = pickHeld(keys);
    const Note& note = *std::find_if(notes_.begin(), notes_.end(),
                                     [&](const Note& each) { return each.key == picked; });
    action.note = note.key;
    switch (which) {
    case 2:
        if (note.kind != 'c') return false;
        action.op = "edit";
        action.token = token();
        action.line = "edit " + note.key + " " + action.token;
        return true;
    case 3:
        action.op = "rename";
        action.token = token();
        action.line = "rename " + note.key + " " + note.key + " " + action.token;
        return true;
    case 4:
        action.op = "lock";
        action.line = "lock " + note.key;
        return true;
    default:
        if (!deleted_.empty() && random_.chance(40)) {
            action.op = "restore";
            action.note = random_.pick(deleted_);
            action.line = "restore " + action.note;
            return true;
        }
        action.op = "delete";
        action.line = "delete " + note.key;
        deleted_.push_back(note.key);
        return true;
    }
}

bool SimActions::itemAction(SimAction& action, int which) {
    std::vector<Note*> lists;
    for (auto& note : notes_)
        if (note.kind != 'c' && (which == 6 || note.items > 0) && (which != 8 || note.kind == 'd'))
            lists.push_back(&note);
    if (lists.empty()) return false;
    std::vector<std::string> keys;
    for (const auto* each : lists)
        keys.push_back(each->key);
    const std::string picked = pickHeld(keys);
    Note& note = **std::find_if(lists.begin(), lists.end(),
                                [&](const Note* each) { return each->key == picked; });
    action.note = note.key;
    if (which == 6) {
        action.op = "additem";
        action.item = note.key + ".i" + std::to_string(++note.items);
        action.token = token();
        action.line = "additem " + note.key + " " + action.item + " " + action.token;
        return true;
    }
    std::vector<std::string> items;
    for (int i = 1; i <= note.items; ++i)
        items.push_back(note.key + ".i" + std::to_string(i));
    action.item = pickHeld(items);
    const std::string head = note.key + " " + action.item;
    switch (which) {
    case 7:
        action.op = "itemedit";
        action.token = token();
        action.line = "itemedit " + head + " " + action.item + " " + action.token;
        return true;
    case 8:
        action.op = "check";
        action.line = "check " + head;
        return true;
    default:
        action.op = "delitem";
        action.line = "delitem " + head;
        return true;
    }
}

bool SimActions::folderAction(SimAction& action, int which) {
    if (which == 10) {
        action.op = "mkfolder";
        action.folder = "f" + std::to_string(++folderCount_);
        action.token = token();
        const bool sub = !topFolders_.empty() && random_.chance(40);
        const std::string parent = sub ? random_.pick(topFolders_) : "-";
        action.parent = parent;
        action.line = "mkfolder " + parent + " " + action.folder + " " + action.token;
        folders_.push_back(action.folder);
        if (!sub) topFolders_.push_back(action.folder);
        return true;
    }
    if (folders_.empty()) return false;
    action.folder = pickHeld(folders_);
    switch (which) {
    case 11:
        action.op = "renfolder";
        action.token = token();
        action.line = "renfolder " + action.folder + " " + action.folder + " " + action.token;
        return true;
    case 12:
        action.op = "rmfolder";
        action.line = "rmfolder " + action.folder;
        return true;
    case 14:
        action.op = "disband";
        action.line = "disband " + action.folder;
        return true;
    default: {
        if (notes_.empty()) return false;
        action.op = "move";
        std::vector<std::string> keys;
        for (const auto& each : notes_)
            keys.push_back(each.key);
        action.note = pickHeld(keys);
        if (random_.chance(25)) action.folder = "-";
        action.line = "move " + action.note + " " + action.folder;
        return true;
    }
    }
}

} // namespace qx::sim
