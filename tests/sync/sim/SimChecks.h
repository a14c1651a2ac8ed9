#pragma once
#include "SimHolding.h"
#include "SimModel.h"

#include <string>
#include <vector>

namespace qx::sim {

// What the checks of a run's end state look at (SimInvariants): the model of what the user
// did, the server's live records, each client's state, and the problems found so far.
struct SimCheck {
    const SimModel& model;
    const SimHolding& server;
    const std::vector<std::pair<std::string, SimClientState>>& clients;
    std::vector<std::string>& problems;

    // The key of a title, folder name or item text: its first word.
    static std::string keyOf(const std::string& text) { return text.substr(0, text.find(' ')); }
    // The key of an item: the first word of its text (its content is {"text": ...}).
    static std::string itemKeyOf(const std::string& content);
    std::vector<const SimHolding::Note*> liveNotes(const std::string& key) const;
    std::vector<const SimHolding::Item*> liveItems(const std::string& key) const;
    std::vector<const SimHolding::Folder*> liveFolders(const std::string& key) const;
    // The server's id of the live folder `key` ("" for "-" or none), and the key of a folder id
    // ("-" for none).
    std::string folderIdOf(const std::string& key) const;
    std::string folderKeyOf(const std::string& id) const;
    // Whether a client keeps the record of `key` refused for good, holding `token` (any token
    // when empty).
    bool refusedHolds(const std::string& key, const std::string& token) const;
    // Whether the note must be live: its last action was no delete, no folder's delete may have
    // taken it, and its outcome is not the server's to tell.
    bool noteStays(const std::string& key) const;
    // Whether the two changes were made on different devices, neither having seen the other.
    bool concurrent(const SimModel::Write& a, const SimModel::Write& b) const {
        return a.client != b.client && !model.saw(a.client, a.seq, b) &&
               !model.saw(b.client, b.seq, a);
    }
    void problem(const std::string& line) const { problems.push_back(line); }
};

void checkNotes(const SimCheck& check);
void checkTexts(const SimCheck& check);
void checkFolders(const SimCheck& check);

} // namespace qx::sim
