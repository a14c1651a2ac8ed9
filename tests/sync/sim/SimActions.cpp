/*
 * Chooses the random actions of the simulated clients and writes each as an edit line for the
 * driver. next() draws a kind by weight and hands it to the note, item or folder chooser, which
 * fills in the action and updates the lists and counters that later draws build on. Picks go
 * through pickHeld(), which knows only what holding() last stored for the client, so holding() has
 * to run first and again whenever that client's database has changed. The client itself is passed
 * along in who_, which next() and the held...() methods set and behind() reuses as it was left.
 */
#include "SimActions.h"

#include "SimChecks.h"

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
    // Set before any chooser runs: pickHeld() and the restore branch look up holds_ and bins_ by
    // it.
    who_ = who;
    int total = 0;
    for (int weight : kWeights)
        total += weight;
    // A chooser answers false when it finds nothing to act on, and the whole draw is then made
    // again. The loop can end even with nothing made yet, as kinds 0, 1 and 10 need no earlier
    // record.
    for (;;) {
        // The weights add up to 49. A roll of 10 loses 5 for kind 0 and 3 for kind 1, and the 2
        // left is under the 6 of kind 2, so a note is edited. The roll must stay under the total,
        // or the walk below would run past the table.
        int roll = static_cast<int>(random_.below(static_cast<std::uint64_t>(total)));
        int which = 0;
        while (roll >= kWeights[which])
            roll -= kWeights[which++];
        // A fresh action for each try, since a chooser that fails may already have set a note or
        // folder in it.
        SimAction action;
        const bool made = which <= 5   ? noteAction(action, which)
                          : which <= 9 ? itemAction(action, which)
                                       : folderAction(action, which);
        if (made) return action;
    }
}

// Works in two steps: copy `first` with a new token, then rebuild the line for the three ops that
// can be saved again. Other ops with a token, such as "additem" or "mkfolder", pass the first test
// and end in false with `out` already overwritten, so `out` counts only when the result is true.
bool SimActions::resave(const SimAction& first, SimAction& out) {
    if (first.token.empty()) return false;
    out = first;
    out.token = token();
    if (first.op == "edit") {
        out.line = "edit " + first.note + " " + out.token;
    } else if (first.op == "rename") {
        // The key stands twice: once to name the note and once as the start of its new title, so
        // the note can still be found by its key after the rename.
        out.line = "rename " + first.note + " " + first.note + " " + out.token;
    } else if (first.op == "itemedit") {
        out.line = "itemedit " + first.note + " " + first.item + " " + first.item + " " + out.token;
    } else {
        return false;
    }
    return true;
}

// Narrows `keys` to those in the client's held set, then draws one. A client that holding() was
// never called for gets an empty set here, and so an empty answer.
std::string SimActions::pickHeld(const std::vector<std::string>& keys) {
    std::vector<std::string> held;
    const auto& holds = holds_[who_];
    for (const auto& key : keys)
        if (holds.count(key)) held.push_back(key);
    // The draw that once chose between a held key and any key.
    random_.chance(85);
    // The empty string means "nothing held"; callers that build an action from the pick must test
    // for it before they use it as a key.
    return held.empty() ? std::string() : random_.pick(held);
}

// Replaces the client's two sets as a whole, so keys that left its database since the last call
// are dropped too. Notes, items and folders can share one set because their keys differ in form:
// "n3", "n3.i2", "f1".
void SimActions::holding(const std::string& who, const SimClientState& state) {
    auto& holds = holds_[who];
    holds.clear();
    for (const auto& note : state.live.notes)
        holds.insert(SimCheck::keyOf(note.title));
    for (const auto& item : state.live.items)
        holds.insert(SimCheck::itemKeyOf(item.content));
    for (const auto& folder : state.live.folders)
        holds.insert(SimCheck::keyOf(folder.name));
    // The bin is kept apart from the held keys: a note found there may be restored, but is not
    // offered for an edit on that account.
    auto& bin = bins_[who];
    bin.clear();
    for (const auto& title : state.binTitles)
        bin.insert(SimCheck::keyOf(title));
}

char SimActions::kindOf(const std::string& note) const {
    for (const auto& each : notes_)
        if (each.key == note) return each.kind;
    // No note has the kind 0, so it tells an unknown key from a known one.
    return 0;
}

std::string SimActions::heldNote(const std::string& who, char kind) {
    who_ = who;
    std::vector<std::string> keys;
    // With no kind each note qualifies, even one without items. With a kind, the note must have
    // been given an item at some time; the count does not go down when items are deleted, so
    // heldItem() can still come back empty for it.
    for (const auto& each : notes_)
        if (!kind || (each.kind == kind && each.items > 0)) keys.push_back(each.key);
    return pickHeld(keys);
}

std::string SimActions::heldItem(const std::string& who, const std::string& note) {
    who_ = who;
    std::vector<std::string> items;
    // Item keys are not stored but rebuilt from the count: 3 items of "n2" give "n2.i1" to
    // "n2.i3". Deleted ones are among them until pickHeld() leaves them out.
    for (const auto& each : notes_)
        if (each.key == note)
            for (int i = 1; i <= each.items; ++i)
                items.push_back(note + ".i" + std::to_string(i));
    return pickHeld(items);
}

std::string SimActions::heldFolder(const std::string& who, const std::string& except) {
    who_ = who;
    std::vector<std::string> keys;
    for (const auto& folder : folders_)
        if (folder != except) keys.push_back(folder);
    return pickHeld(keys);
}

// Builds an action for a record the caller has already chosen; whether the client holds it is not
// tested here. Only the four ops that write a text use up a token.
SimAction SimActions::about(const std::string& op, const std::string& note, const std::string& item,
                            const std::string& folder) {
    SimAction action;
    action.op = op;
    action.note = note;
    action.item = item;
    action.folder = folder;
    if (op == "edit" || op == "rename" || op == "itemedit" || op == "renfolder")
        action.token = token();
    // Noted here as in noteAction(), so that a later draw can restore this note as well.
    if (op == "delete") deleted_.push_back(note);
    if (op == "move") {
        action.line = "move " + note + " " + folder;
    } else if (op == "edit") {
        action.line = "edit " + note + " " + action.token;
    } else if (op == "rename") {
        action.line = "rename " + note + " " + note + " " + action.token;
    } else if (op == "itemedit") {
        action.line = "itemedit " + note + " " + item + " " + item + " " + action.token;
    } else if (op == "check" || op == "delitem") {
        action.line = op + " " + note + " " + item;
    } else if (op == "renfolder") {
        // A folder's action is about no note, and behind() relies on an empty note to turn it
        // down.
        action.note.clear();
        action.line = "renfolder " + folder + " " + folder + " " + action.token;
    } else if (op == "rmfolder") {
        action.note.clear();
        action.line = "rmfolder " + folder;
    } else {
        action.line = op + " " + note; // lock, pin, delete
    }
    return action;
}

// Draws one of four changes with equal weight, for the same note. An item's action carries its
// note's key, so it qualifies too. The change is built in a local and copied at the end, so `out`
// stays untouched when the result is false.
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
        // Picks for the client in who_, so this has to follow the next() or held...() call that
        // chose `first`, before one for another client.
        change.folder = pickHeld(folders_);
        if (change.folder.empty()) return false;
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

// Kinds 0 and 1 make a note and cannot fail; the others need a note the client holds.
bool SimActions::noteAction(SimAction& action, int which) {
    if (which <= 1) {
        // The number comes from the length of the list, so notes_ must only grow. Deleting a note
        // leaves its entry in place; erasing it would hand out a key a second time.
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
        // Listed at once, but not picked until a holding() call finds it in the client's database.
        notes_.push_back(note);
        return true;
    }
    if (notes_.empty()) return false;
    std::vector<std::string> keys;
    for (const auto& each : notes_)
        keys.push_back(each.key);
    const std::string picked = pickHeld(keys);
    if (picked.empty()) return false;
    // The search cannot miss, since `picked` was taken from the keys of this same list.
    const Note& note = *std::find_if(notes_.begin(), notes_.end(),
                                     [&](const Note& each) { return each.key == picked; });
    action.note = note.key;
    switch (which) {
    case 2:
        // The kind is tested after the pick, so landing on a list note gives up this try and
        // next() draws again.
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
        // Locking and unlocking use the same op and line.
        action.line = "lock " + note.key;
        return true;
    default:
        // While nothing has been deleted, the test stops before the chance() draw and the action
        // is a delete.
        if (!deleted_.empty() && random_.chance(40)) {
            // Only from this client's own bin.
            std::vector<std::string> bin;
            // A note deleted, restored and deleted again is in deleted_ twice; it enters the bin
            // list once, so its odds do not grow.
            for (const auto& key : deleted_)
                if (bins_[who_].count(key) && std::find(bin.begin(), bin.end(), key) == bin.end())
                    bin.push_back(key);
            if (bin.empty()) return false;
            action.op = "restore";
            // Replaces the held note set above, which is not the one to restore.
            action.note = random_.pick(bin);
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
    // Common notes have no items. Adding takes any list note, editing and deleting need one that
    // was given items, and checking off needs a to-do note with items. The pointers stay valid
    // because nothing is added to notes_ in this method.
    std::vector<Note*> lists;
    for (auto& note : notes_)
        if (note.kind != 'c' && (which == 6 || note.items > 0) && (which != 8 || note.kind == 'd'))
            lists.push_back(&note);
    if (lists.empty()) return false;
    std::vector<std::string> keys;
    for (const auto* each : lists)
        keys.push_back(each->key);
    const std::string picked = pickHeld(keys);
    if (picked.empty()) return false;
    Note& note = **std::find_if(lists.begin(), lists.end(),
                                [&](const Note* each) { return each->key == picked; });
    action.note = note.key;
    if (which == 6) {
        action.op = "additem";
        // Counts up before use, so the first item is ".i1", and a deleted item's number is not
        // given out again.
        action.item = note.key + ".i" + std::to_string(++note.items);
        action.token = token();
        action.line = "additem " + note.key + " " + action.item + " " + action.token;
        return true;
    }
    std::vector<std::string> items;
    for (int i = 1; i <= note.items; ++i)
        items.push_back(note.key + ".i" + std::to_string(i));
    action.item = pickHeld(items);
    if (action.item.empty()) return false;
    const std::string head = note.key + " " + action.item;
    switch (which) {
    case 7:
        action.op = "itemedit";
        action.token = token();
        // The item key is written twice, to name the item and to begin its new text, which is
        // where holding() reads the key back from.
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

// Kind 10 makes a folder and cannot fail. The others first need a held folder, even a move that
// ends up taking the note out of its folder.
bool SimActions::folderAction(SimAction& action, int which) {
    if (which == 10) {
        action.op = "mkfolder";
        action.folder = "f" + std::to_string(++folderCount_);
        action.token = token();
        // Parents are drawn from topFolders_ alone, and a sub-folder is not added to it, so
        // folders nest two levels deep at most.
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
    if (action.folder.empty()) return false;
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
        if (action.note.empty()) return false;
        // "-" stands for no folder, so this move takes the note out of the one it is in.
        if (random_.chance(25)) action.folder = "-";
        action.line = "move " + action.note + " " + action.folder;
        return true;
    }
    }
}

} // namespace qx::sim
