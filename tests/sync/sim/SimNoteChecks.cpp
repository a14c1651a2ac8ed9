// The checks of notes as wholes: live or deleted, one of each, their lock and their folder.
#include "SimChecks.h"

#include <algorithm>
#include <map>
#include <set>

namespace qx::sim {

namespace {

void checkLiveAndDeleted(const SimCheck& check) {
    const SimModel& model = check.model;
    for (const auto& [key, last] : model.noteLast) {
        const auto notes = check.liveNotes(key);
        const std::string when = model.at(last.seq);
        if (last.token == "delete" && !notes.empty())
            check.problem("deleted-live: note " + key + " deleted at " + when +
                          " is live on the server");
        if (notes.empty() && check.noteStays(key) && !check.refusedHolds(key, ""))
            check.problem((last.token == "restore" ? "restored-gone: note " : "gone: note ") + key +
                          " (its last action at " + when + ") is not live on the server");
        const auto restores = model.restoredBy.find(key);
        if (notes.size() > 1 && (restores == model.restoredBy.end() || restores->second.empty()))
            check.problem("duplicate: note " + key + " is live " + std::to_string(notes.size()) +
                          " times on the server");
    }
}

// The lock (or pin) each note holds is the one the user set last, where no other device set
// it later.
void checkSetting(const SimCheck& check, const std::map<std::string, SimModel::Write>& settings,
                  const std::string& what, std::string SimHolding::Note::*field) {
    const SimModel& model = check.model;
    for (const auto& entry : settings) {
        const std::string& key = entry.first;
        const SimModel::Write& setting = entry.second; // a lambda captures no structured binding
        // A restore brings back the copy in that device's bin, as that device last held it;
        // a lock on a device that had not seen a delete or restore elsewhere locked the copy
        // that left. Where one device did everything, its bin held its own last copy.
        auto bin = model.events.find(key);
        if (!model.oneDevice(key) && bin != model.events.end() &&
            std::any_of(bin->second.begin(), bin->second.end(), [&](const auto& event) {
                return event.seq > setting.seq || check.concurrent(event, setting);
            }))
            continue;
        // Both clients restoring one note make two notes of it: the lock was set on one.
        const auto notes = check.liveNotes(key);
        const std::string& wanted = setting.token;
        const bool anyHolds = std::any_of(notes.begin(), notes.end(),
                                          [&](const auto* note) { return note->*field == wanted; });
        for (const auto* note : notes)
            if (note->*field != wanted && !(notes.size() > 1 && anyHolds))
                check.problem(what + ": note " + key + " set to " + wanted + " at " +
                              model.at(setting.seq) + " by " + setting.client + " is " +
                              note->*field + " on the server");
    }
}

void checkFolderOfNotes(const SimCheck& check) {
    const SimModel& model = check.model;
    for (const auto& [key, history] : model.moves) {
        if (history.empty()) continue;
        const auto& move = history.back();
        // A note that went through a bin: a restore makes a new note (in the folder it was
        // deleted from, while that is still here), and a move made on a device that still
        // shows the old one moves a deleted note.
        if ((model.binStep.count(key) && !model.oneDevice(key)) || model.sweptByFolder(key))
            continue;
        if (move.refused) continue;
        auto ended = [&](const std::string& folder) {
            return folder != "-" && (model.folderEnded(folder) || model.folderGone(folder));
        };
        if (ended(move.folder)) continue;
        const std::string folderId = move.folder == "-" ? "" : check.folderIdOf(move.folder);
        if (move.folder != "-" && folderId.empty()) continue;
        // A last move not heard at once may have yielded to a move of the other client. One
        // heard that put the note back where it was before may meet an earlier unheard move of
        // the other client, sent later: a move carries no stamp, and the server's folder then
        // looks as that client last knew it.
        std::set<std::string> allowed{folderId};
        // (A note is made out of any folder.)
        const bool back = move.folder == "-" ||
                          std::any_of(history.begin(), history.end() - 1,
                                      [&](const auto& m) { return m.folder == move.folder; });
        for (const auto& other : history)
            if (other.client != move.client && (!move.heard || (back && !other.heard))) {
                allowed.insert(other.folder == "-" ? "" : check.folderIdOf(other.folder));
                if (ended(other.folder)) allowed.insert("");
            }
        for (const auto* note : check.liveNotes(key)) {
            auto link = check.server.links.find(note->id);
            const std::string in = link == check.server.links.end() ? "" : link->second;
            if (!allowed.count(in))
                check.problem("folder: note " + key + " moved " +
                              (move.folder == "-" ? "out of its folder" : "into " + move.folder) +
                              " at " + model.at(move.seq) +
                              (move.heard ? "" : " (answer not heard)") + " is in " +
                              check.folderKeyOf(in) + " on the server");
        }
    }
}

} // namespace

void checkNotes(const SimCheck& check) {
    checkLiveAndDeleted(check);
    checkSetting(check, check.model.privacy, "privacy", &SimHolding::Note::privacy);
    checkSetting(check, check.model.pins, "pin", &SimHolding::Note::top);
    checkFolderOfNotes(check);
}

} // namespace qx::sim
