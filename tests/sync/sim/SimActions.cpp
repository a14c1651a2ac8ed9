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
    3, // 13 move a note into a folder
};

std::string firstWord(const std::string& text) {
    return text.substr(0, text.find(' '));
}

} // namespace

SimAction SimActions::next() {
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
    const Note& note = random_.pick(notes_);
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
    Note& note = *random_.pick(lists);
    action.note = note.key;
    if (which == 6) {
        action.op = "additem";
        action.item = note.key + ".i" + std::to_string(++note.items);
        action.token = token();
        action.line = "additem " + note.key + " " + action.item + " " + action.token;
        return true;
    }
    action.item = note.key + ".i" + std::to_string(1 + random_.below(note.items));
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
    action.folder = random_.pick(folders_);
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
    default:
        if (notes_.empty()) return false;
        action.op = "move";
        action.note = random_.pick(notes_).key;
        action.line = "move " + action.note + " " + action.folder;
        return true;
    }
}

void SimActions::record(const SimAction& action, const SimReply& reply, bool async, int step,
                        const std::string& who, SimModel& model) {
    if (reply.end != "ok") return; // the record was not there: nothing was changed
    const std::string seen = reply.after("saw ");
    // "saw LINE OP NAME TEXT": the text follows the third blank.
    std::string text = seen;
    for (int i = 0; i < 3 && !text.empty(); ++i)
        text =
            text.find(' ') == std::string::npos ? std::string() : text.substr(text.find(' ') + 1);
    std::string outcome = reply.after("edit ");
    for (int i = 0; i < 3 && !outcome.empty(); ++i)
        outcome = outcome.find(' ') == std::string::npos ? std::string()
                                                         : outcome.substr(outcome.find(' ') + 1);
    const bool failed = !async && firstWord(outcome) == "failed";
    const std::string what = "step " + std::to_string(step) + " " + who + ": " + action.line;
    const std::string& op = action.op;
    const bool folderName = op == "mkfolder" || op == "renfolder";
    if (!action.token.empty() && !failed && !folderName) model.wrote(action.token, what);
    if (op == "edit" || op == "rename" || op == "itemedit" || op == "delitem" ||
        op == "renfolder" || op == "rmfolder")
        model.replaced(text);
    // A lock whose reply was lost may have been taken: its outcome is the server's to tell.
    if (failed && op == "lock") model.privacy.erase(action.note);
    // So may a folder delete's: the folder may be gone, and nothing asks it to be live.
    if (failed && op == "rmfolder") model.folderDeleted[action.folder] = step;
    // A folder's delete deletes the notes in it and in its sub-folders, as that device held
    // them: a note moved into one may end deleted, whatever its last action was.
    if (op == "rmfolder") {
        auto inside = [&](const std::string& key) {
            const auto folder = model.folders.find(key);
            return key == action.folder ||
                   (folder != model.folders.end() && folder->second.parent == action.folder);
        };
        for (const auto& [note, byClient] : model.movedInto)
            for (const auto& [client, folders] : byClient)
                if (std::any_of(folders.begin(), folders.end(), inside)) {
                    model.noteLast.erase(note);
                    model.binStep[note] = step;
                }
    }
    // And a note delete's: the server may hold the note deleted (a pull then takes it into the
    // bin) or live.
    if (failed && op == "delete") {
        model.noteLast.erase(action.note);
        model.binStep[action.note] = step;
    }
    if (failed) return;
    if (!action.note.empty() && op != "move") {
        const std::string last = op == "delete" || op == "restore" ? op : "change";
        model.noteLast[action.note] = {last, step};
        if (last != "change") model.binStep[action.note] = step;
        // A delete of the copy shown before another client's restore reached it: which note
        // the server keeps live is that restore's to tell, not this delete's.
        if (op == "delete")
            for (const auto& [restorer, at] : model.restoredBy[action.note])
                if (restorer != who && model.mayNotHaveSeen(who, restorer, at))
                    model.noteLast.erase(action.note);
        // Both clients' restores of one note made two notes of one name (each from its own
        // bin): a delete takes the one it was given, and the other may stay live.
        if (op == "delete" && model.restoredBy[action.note].size() > 1)
            model.noteLast.erase(action.note);
        if (op == "restore") model.restoredBy[action.note][who] = step;
    }
    if (op == "lock") {
        const auto at = outcome.find("privacy ");
        if (at != std::string::npos) model.privacy[action.note] = {outcome.substr(at + 8), step};
        if (async) model.privacy.erase(action.note); // its outcome is not known here
    }
    if (op == "check") {
        const auto at = outcome.find("done ");
        if (at != std::string::npos) model.done[action.item] = {outcome.substr(at + 5), text, step};
        if (async) model.done.erase(action.item);
    }
    if (op == "itemedit" || op == "delitem") model.itemText[action.item] = step;
    if (op == "move") {
        model.moves[action.note] = {action.folder, step, who, !async && firstWord(outcome) == "ok"};
        model.movedInto[action.note][who].insert(action.folder);
    }
    if (op == "rmfolder") model.folderDeleted[action.folder] = step;
    if (op == "mkfolder") model.folders[action.folder] = {action.parent, {action.token}};
    if (op == "renfolder") model.folders[action.folder].names.insert(action.token);
}

} // namespace qx::sim
