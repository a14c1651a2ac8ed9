// What an action's reply tells about the user's change, written into the simulation's model
// (SimActions::record): the texts the user wrote, the deletes, restores, locks, checks, moves
// and folder changes, each with its order, so the end state can be judged record by record.
#include "SimActions.h"

namespace qx::sim {

namespace {

std::string firstWord(const std::string& text) {
    return text.substr(0, text.find(' '));
}

// The text after the first `words` blank-separated words.
std::string after(std::string text, int words) {
    for (int i = 0; i < words && !text.empty(); ++i)
        text =
            text.find(' ') == std::string::npos ? std::string() : text.substr(text.find(' ') + 1);
    return text;
}

// The value after "NAME " in an edit's outcome ("ok privacy on" -> "on"); empty when absent.
std::string valueOf(const std::string& outcome, const std::string& name) {
    const auto at = outcome.find(name + " ");
    return at == std::string::npos ? std::string()
                                   : firstWord(outcome.substr(at + name.size() + 1));
}

// The text a write fills: "n3 title", "n3 content" or the item's key; empty for none.
std::string textOf(const SimAction& action) {
    const std::string& op = action.op;
    if (op == "common" || op == "edit") return action.note + " content";
    if (op == "rename") return action.note + " title";
    if (op == "additem" || op == "itemedit") return action.item;
    return {};
}

} // namespace

void SimActions::record(const SimAction& action, const SimReply& reply, bool async, int step,
                        const std::string& who, SimModel& model) {
    if (reply.end != "ok") return; // the record was not there: nothing was changed
    const int seq = model.next(step);
    // "saw LINE OP NAME TEXT" and "edit LINE OP NAME OUTCOME".
    const std::string text = after(reply.after("saw "), 3);
    const std::string outcome = after(reply.after("edit "), 3);
    const bool failed = !async && firstWord(outcome) == "failed";
    const std::string& op = action.op;
    // Heard: the server answered at once. A delete, a lock, a restore or a disband is stored at
    // once and answered "ok" before it leaves.
    const bool storedAtOnce = op == "delete" || op == "delitem" || op == "lock" ||
                              op == "rmfolder" || op == "disband" || op == "restore";
    const bool heard = !async && !storedAtOnce && firstWord(outcome) == "ok";
    const std::string what = model.at(seq) + " " + who + ": " + action.line;
    if (!action.note.empty() && !failed &&
        (op == "edit" || op == "rename" || op == "lock" || op == "pin" || op == "delete" ||
         op == "restore"))
        model.touches[action.note].push_back({op, who, seq, heard});
    if (const std::string field = textOf(action); !field.empty() && !failed) {
        model.wrote(action.token, what);
        model.writes[field].push_back({action.token, who, seq, heard, action.refusal});
        // A note's save carries its whole body: one refused in words takes with it the same
        // device's earlier title and text it still held unsent (unheard, no push of that
        // device gone through since), all kept as the user left them.
        if (action.refusal && (op == "edit" || op == "rename"))
            for (const char* part : {" title", " content"})
                for (auto& earlier : model.writes[action.note + part])
                    if (earlier.client == who && earlier.seq < seq && !earlier.heard &&
                        !model.pushedBetween(who, earlier.seq, seq))
                        earlier.kept = true;
    }
    if (op == "edit" || op == "rename" || op == "itemedit" || op == "delitem" ||
        op == "renfolder" || op == "rmfolder")
        model.replaced(text);
    if (op == "delete" || op == "restore") {
        // A delete stored here is sent until the server holds it; one refused in words, or
        // not stored, leaves the note's outcome to the server (it may hold the note deleted,
        // and a pull then takes it into the bin, or live).
        model.events[action.note].push_back({op, who, seq, heard});
        model.binStep[action.note] = seq;
        if (failed || action.refusal) {
            model.noteLast.erase(action.note);
        } else {
            model.noteLast[action.note] = {op, who, seq, heard};
            if (op == "restore") model.restoredBy[action.note][who] = seq;
        }
        // A delete of the copy shown before another client's restore reached it: which note
        // the server keeps live is that restore's to tell, not this delete's.
        // Both clients' restores of one note made two notes of one name (each from its own
        // bin): a delete takes the one it was given, and the other may stay live.
        if (op == "delete") {
            const auto& restores = model.restoredBy[action.note];
            for (const auto& [restorer, at] : restores)
                if (restorer != who && model.mayNotHaveSeen(who, restorer, at))
                    model.noteLast.erase(action.note);
            if (restores.size() > 1) model.noteLast.erase(action.note);
        }
        return;
    }
    if (!action.note.empty() && op != "move" && !failed)
        model.noteLast[action.note] = {"change", who, seq, heard};
    if (op == "lock") {
        // Stored at once and sent until the server holds it, so the lock the driver printed
        // is the note's (the later of two devices' locks wins); a refusal in words puts the
        // server's back.
        const std::string privacy = valueOf(outcome, "privacy");
        // Failed: not stored (the note left this device meanwhile).
        if (!privacy.empty() && !action.refusal && !failed)
            model.privacy[action.note] = {privacy, who, seq, heard};
        else
            model.privacy.erase(action.note);
    }
    if (op == "pin") {
        // Stored at once, the pin the driver printed is the note's; a refusal in words leaves
        // the outcome to the server.
        const std::string top = valueOf(outcome, "top");
        if (!top.empty() && !action.refusal && !failed)
            model.pins[action.note] = {top, who, seq, heard};
        else
            model.pins.erase(action.note);
    }
    if (op == "check") {
        const std::string value = valueOf(outcome, "done");
        model.events[action.item].push_back({"check", who, seq, heard});
        if (!value.empty() && !action.refusal)
            model.done[action.item] = {value, text, seq};
        else
            model.done.erase(action.item);
    }
    if (op == "delitem")
        model.events[action.item].push_back({"delete", who, seq, heard, false, text});
    if (op == "move")
        model.moves[action.note].push_back({action.folder, seq, who, heard, action.refusal});
    if (op == "rmfolder")
        model.folderDeleted[action.folder].push_back({who, seq, !failed && !action.refusal});
    // A disband is refused (not stored) while the folder's create may have reached the server
    // unheard, so only one seen stored ("ok", not left running) counts as decided.
    if (op == "disband")
        model.folderDisbanded[action.folder].push_back(
            {who, seq, !async && firstWord(outcome) == "ok"});
    if (op == "mkfolder") model.folders[action.folder] = {action.parent, {action.token}};
    if (op == "renfolder") model.folders[action.folder].names.insert(action.token);
}

} // namespace qx::sim
