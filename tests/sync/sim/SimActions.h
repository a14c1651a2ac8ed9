#pragma once
#include "SimClient.h"
#include "SimHolding.h"
#include "SimModel.h"
#include "SimRandom.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace qx::sim {

// One user action: the driver's edit line and what it is about.
struct SimAction {
    std::string op;    // the edit's keyword
    std::string line;  // the driver's edit line
    std::string token; // the new text's token, if it writes one
    std::string note, item, folder;
    std::string parent; // a new folder's parent key, or "-"
    // The run armed a refusal in words for the action's request: its outcome (a lock's, a
    // delete's) is the server's to tell.
    bool refusal = false;
};

// The records the simulation made so far (by key) and the choice of the next action. Records
// are named by keys ("n3", "n3.i2", "f1") that their titles, texts and names keep through
// renames. An action picks only a record its client holds (as its database shows before the
// action); one left running may still have taken it away, and the driver then answers an
// error, which is no fault.
class SimActions {
public:
    explicit SimActions(SimRandom& random) : random_(random) {}

    SimAction next(const std::string& who);
    // Another save of the record `first` saves (a note's content or title, an item's text),
    // with a new text; false when `first` saves none.
    bool resave(const SimAction& first, SimAction& out);
    // A change of the note `first` is about that may go behind its save: a delete, a lock, a
    // move or a rename; false when it is about no note.
    bool behind(const SimAction& first, SimAction& out);
    // What the action's reply tells about the user's change, recorded in `model` (`async`:
    // started and not waited for; its request completes later, as sent).
    void record(const SimAction& action, const SimReply& reply, bool async, int step,
                const std::string& who, SimModel& model);
    // What `who` holds now, read from its database: an action of `who` picks only these
    // (a key the server deleted is gone from it once it pulled; a restore picks from its bin).
    void holding(const std::string& who, const SimClientState& state);
    // A note `who` holds (of any kind, or with items of its kind 'd' / 'l' when `kind` is
    // set), its kind, or "" when it holds none; one draw.
    std::string heldNote(const std::string& who, char kind = 0);
    // An item of `note` that `who` holds, or "".
    std::string heldItem(const std::string& who, const std::string& note);
    // A folder `who` holds other than `except`, or "".
    std::string heldFolder(const std::string& who, const std::string& except);
    char kindOf(const std::string& note) const;
    // The action `op` ("lock", "pin", "delete", "move", "edit", "rename", "itemedit", "check",
    // "delitem", "renfolder", "rmfolder") of the note, item or folder named, its line made as
    // next() makes it (a text gets a new token).
    SimAction about(const std::string& op, const std::string& note, const std::string& item = {},
                    const std::string& folder = {});
    // A new text token.
    std::string token() { return "t" + std::to_string(++tokens_) + "z"; }

private:
    bool noteAction(SimAction& action, int which);
    bool itemAction(SimAction& action, int which);
    bool folderAction(SimAction& action, int which);
    // A key of `keys` that `who_` holds; "" when it holds none of them.
    std::string pickHeld(const std::vector<std::string>& keys);

    struct Note {
        std::string key;
        char kind; // 'c' common, 'd' to-do, 'l' timeline
        int items = 0;
    };
    SimRandom& random_;
    std::vector<Note> notes_;
    std::vector<std::string> folders_, topFolders_, deleted_;
    std::map<std::string, std::set<std::string>> holds_; // client -> keys it holds
    std::map<std::string, std::set<std::string>> bins_;  // client -> keys in its recycle bin
    std::string who_;                                    // the client of the action chosen
    int tokens_ = 0;
    int folderCount_ = 0;
};

} // namespace qx::sim
