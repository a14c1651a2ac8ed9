#include "SimInvariants.h"

#include <algorithm>
#include <set>

namespace qx::sim {

namespace {

// The key of a title, folder name or item text: its first word.
std::string keyOf(const std::string& text) {
    return text.substr(0, text.find(' '));
}

void compare(const std::string& name, const SimHolding& client, const SimHolding& server,
             std::vector<std::string>& problems) {
    const auto mine = client.byId();
    const auto theirs = server.byId();
    for (const auto& [id, fields] : theirs) {
        auto found = mine.find(id);
        if (found == mine.end())
            problems.push_back("diverged: " + name + " lacks " + id + " (" + fields + ")");
        else if (found->second != fields)
            problems.push_back("diverged: " + name + " holds " + id + " as (" + found->second +
                               "), the server as (" + fields + ")");
    }
    for (const auto& [id, fields] : mine)
        if (!theirs.count(id))
            problems.push_back("diverged: " + name + " holds " + id + " (" + fields +
                               ") the server has not");
}

// A folder deleted by the user, or under one deleted.
bool folderGone(const SimModel& model, const std::string& key) {
    for (std::string at = key; !at.empty() && at != "-";) {
        if (model.folderDeleted.count(at)) return true;
        auto folder = model.folders.find(at);
        at = folder == model.folders.end() ? std::string() : folder->second.parent;
    }
    return false;
}

void checkFolders(const SimModel& model, const SimHolding& server,
                  std::vector<std::string>& problems) {
    for (const auto& [key, folder] : model.folders) {
        if (folderGone(model, key)) continue;
        bool live = false, named = false;
        for (const auto& held : server.folders) {
            if (keyOf(held.name) != key) continue;
            live = true;
            for (const auto& token : tokensIn(held.name))
                named = named || folder.names.count(token) > 0;
        }
        if (!live)
            problems.push_back("folder-gone: folder " + key + " is not live on the server");
        else if (!named)
            problems.push_back("folder-name: folder " + key +
                               " is live under a name the user never gave it");
    }
}

} // namespace

std::vector<std::string>
checkInvariants(const SimModel& model, const SimHolding& server,
                const std::vector<std::pair<std::string, SimClientState>>& clients) {
    std::vector<std::string> problems;
    for (const auto& [name, state] : clients) {
        compare(name, state.live, server, problems);
        for (const auto& row : state.pending)
            problems.push_back("pending: " + name + " " + row);
    }
    // Every text the user wrote last is somewhere the user can find it.
    std::string findable = server.allText();
    for (const auto& [name, state] : clients)
        findable += state.keptText;
    for (const auto& [token, what] : model.required)
        if (findable.find(token) == std::string::npos)
            problems.push_back("lost: " + token + " written by " + what +
                               " is in no live record, recycle bin or backup");
    auto liveNotes = [&](const std::string& key) {
        std::vector<const SimHolding::Note*> found;
        for (const auto& note : server.notes)
            if (keyOf(note.title) == key) found.push_back(&note);
        return found;
    };
    for (const auto& [key, last] : model.noteLast) {
        const auto notes = liveNotes(key);
        if (last.first == "delete" && !notes.empty())
            problems.push_back("deleted-live: note " + key + " deleted at step " +
                               std::to_string(last.second) + " is live on the server");
        if (last.first == "restore" && notes.empty())
            problems.push_back("restored-gone: note " + key + " restored at step " +
                               std::to_string(last.second) + " is not live on the server");
    }
    for (const auto& [key, setting] : model.privacy) {
        // A restore brings back the copy in that device's bin, as that device last held it.
        auto bin = model.binStep.find(key);
        if (bin != model.binStep.end() && bin->second > setting.second) continue;
        // Both clients restoring one note make two notes of it: the lock was set on one.
        const auto notes = liveNotes(key);
        const std::string& wanted = setting.first;
        const bool anyHolds = std::any_of(
            notes.begin(), notes.end(), [&](const auto* note) { return note->privacy == wanted; });
        for (const auto* note : notes)
            if (note->privacy != setting.first && !(notes.size() > 1 && anyHolds))
                problems.push_back("privacy: note " + key + " locked to " + setting.first +
                                   " at step " + std::to_string(setting.second) + " is " +
                                   note->privacy + " on the server");
    }
    for (const auto& [key, check] : model.done) {
        auto text = model.itemText.find(key);
        if (text != model.itemText.end() && text->second > check.step) continue;
        // Its list went through a bin since: a restore brings back that device's copy.
        auto bin = model.binStep.find(key.substr(0, key.find('.')));
        if (bin != model.binStep.end() && bin->second > check.step) continue;
        bool held = false, right = false;
        for (const auto& item : server.items)
            if (item.content == check.text) {
                held = true;
                right = right || item.done == check.value;
            }
        if (held && !right)
            problems.push_back("done: item " + key + " checked " + check.value + " at step " +
                               std::to_string(check.step) + " is not so on the server");
    }
    auto folderIdOf = [&](const std::string& key) {
        std::string id;
        for (const auto& folder : server.folders)
            if (keyOf(folder.name) == key) id = folder.id;
        return id;
    };
    for (const auto& [key, move] : model.moves) {
        // A note that went through a bin: a restore makes a new note (in the folder it was
        // deleted from, while that is still here), and a move made on a device that still
        // shows the old one moves a deleted note.
        if (model.binStep.count(key)) continue;
        if (model.folderDeleted.count(move.folder)) continue;
        const std::string folderId = folderIdOf(move.folder);
        if (folderId.empty()) continue;
        // A last move not heard at once may have yielded to a move of the other client.
        std::set<std::string> allowed{folderId};
        const auto moved = model.movedInto.find(key);
        if (!move.heard && moved != model.movedInto.end())
            for (const auto& [client, folders] : moved->second)
                if (client != move.client)
                    for (const auto& other : folders)
                        allowed.insert(folderIdOf(other));
        for (const auto* note : liveNotes(key)) {
            auto link = server.links.find(note->id);
            if (link == server.links.end() || !allowed.count(link->second))
                problems.push_back("folder: note " + key + " moved into " + move.folder +
                                   " at step " + std::to_string(move.step) +
                                   (move.heard ? "" : " (answer not heard)") +
                                   " is not in it on the server");
        }
    }
    checkFolders(model, server, problems);
    return problems;
}

} // namespace qx::sim
