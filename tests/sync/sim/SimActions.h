#pragma once
#include "SimClient.h"
#include "SimModel.h"
#include "SimRandom.h"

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
};

// The records the simulation made so far (by key) and the choice of the next action. Records
// are named by keys ("n3", "n3.i2", "f1") that their titles, texts and names keep through
// renames; a key may name nothing on a client (not pulled yet, deleted), and the driver then
// answers an error, which is no fault.
class SimActions {
public:
    explicit SimActions(SimRandom& random) : random_(random) {}

    SimAction next();
    // What the action's reply tells about the user's change, recorded in `model` (`async`:
    // started and not waited for; its request completes later, as sent).
    void record(const SimAction& action, const SimReply& reply, bool async, int step,
                const std::string& who, SimModel& model);

private:
    std::string token() { return "t" + std::to_string(++tokens_) + "z"; }
    bool noteAction(SimAction& action, int which);
    bool itemAction(SimAction& action, int which);
    bool folderAction(SimAction& action, int which);

    struct Note {
        std::string key;
        char kind; // 'c' common, 'd' to-do, 'l' timeline
        int items = 0;
    };
    SimRandom& random_;
    std::vector<Note> notes_;
    std::vector<std::string> folders_, topFolders_, deleted_;
    int tokens_ = 0;
    int folderCount_ = 0;
};

} // namespace qx::sim
