#include "SimModel.h"

#include <algorithm>
#include <cctype>

namespace qx::sim {

std::vector<std::string> tokensIn(const std::string& text) {
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        if (text[i] != 't' || !std::isdigit(static_cast<unsigned char>(text[i + 1]))) continue;
        std::size_t end = i + 1;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        if (end < text.size() && text[end] == 'z') tokens.push_back(text.substr(i, end + 1 - i));
        i = end;
    }
    return tokens;
}

std::string SimModel::at(int seq) const {
    const auto step = stepOf.find(seq);
    return "step " + std::to_string(step == stepOf.end() ? 0 : step->second);
}

void SimModel::replaced(const std::string& text) {
    for (const auto& token : tokensIn(text))
        required.erase(token);
}

bool SimModel::saw(const std::string& client, int seq, const Write& write) const {
    if (write.client == client) return write.seq < seq;
    if (write.kept) return false;
    int sent = write.heard ? write.seq : 0;
    if (!write.heard) {
        const auto pushes = pushedAt.find(write.client);
        if (pushes == pushedAt.end()) return false;
        const auto at = std::lower_bound(pushes->second.begin(), pushes->second.end(), write.seq);
        if (at == pushes->second.end()) return false;
        sent = *at;
    }
    const auto pulls = pulledAt.find(client);
    if (pulls == pulledAt.end()) return false;
    return std::any_of(pulls->second.begin(), pulls->second.end(),
                       [&](int pull) { return pull > sent && pull < seq; });
}

bool SimModel::mayNotHaveSeen(const std::string& client, const std::string& restorer,
                              int seq) const {
    return !saw(client, order + 1, Write{"", restorer, seq, false});
}

bool SimModel::folderGone(const std::string& key) const {
    for (std::string at = key; !at.empty() && at != "-";) {
        if (folderDeleted.count(at)) return true;
        auto folder = folders.find(at);
        at = folder == folders.end() ? std::string() : folder->second.parent;
    }
    return false;
}

bool SimModel::sweptByFolder(const std::string& key) const {
    static const std::vector<Move> none;
    const auto found = moves.find(key);
    const auto& history = found == moves.end() ? none : found->second;
    const bool binned = binStep.count(key) > 0;
    int lastRestore = 0;
    if (auto restores = restoredBy.find(key); restores != restoredBy.end())
        for (const auto& [client, seq] : restores->second)
            lastRestore = std::max(lastRestore, seq);
    for (const auto& [folder, ends] : folderDeleted) {
        auto inside = [&, folderKey = folder](const std::string& at) {
            const auto sub = folders.find(at);
            return at == folderKey || (sub != folders.end() && sub->second.parent == folderKey);
        };
        for (const auto& end : ends) {
            if (end.seq < lastRestore) continue;
            // As the deleting device held the note: the last move before the delete it had seen
            // (a later one made elsewhere and not yet pulled there leaves it in the folder).
            const Move* seen = nullptr;
            for (const auto& move : history)
                if (move.seq < end.seq &&
                    saw(end.client, end.seq, Write{"", move.client, move.seq, move.heard}))
                    seen = &move;
            if (seen && inside(seen->folder)) return true;
            int lastHeard = 0;
            for (const auto& move : history)
                if (move.heard && move.seq < end.seq) lastHeard = std::max(lastHeard, move.seq);
            for (const auto& move : history) {
                if (!inside(move.folder)) continue;
                // A note that went through a bin comes back into the folder it left.
                if (binned) return true;
                // Before the delete: the last move heard and any later (or unheard) one.
                if (move.seq < end.seq && (move.seq >= lastHeard || !move.heard)) return true;
                // After it, on the other device before it had seen the delete.
                const Write deleted{"", end.client, end.seq, false};
                if (move.seq > end.seq && move.client != end.client &&
                    !saw(move.client, move.seq, deleted))
                    return true;
            }
        }
    }
    return false;
}

} // namespace qx::sim

namespace qx::sim {

bool SimModel::changedElsewhere(const std::string& note, const Write& kept) const {
    const auto found = touches.find(note);
    if (found == touches.end()) return false;
    return std::any_of(found->second.begin(), found->second.end(), [&](const Write& touch) {
        // This device's own lock or pin, or an earlier save of its own whose answer it did not
        // hear, moves the server's stamp past the version the refused row was made from, so a
        // pull takes that copy too (the refused text in a backup).
        if (touch.client == kept.client)
            return touch.token == "lock" || touch.token == "pin" ||
                   (touch.seq < kept.seq && !touch.heard);
        return touch.seq > kept.seq || !saw(kept.client, kept.seq, touch);
    });
}

bool SimModel::oneDevice(const std::string& note) const {
    std::set<std::string> clients;
    auto mine = [&](const std::string& key) {
        return key == note || key.rfind(note + " ", 0) == 0 || key.rfind(note + ".", 0) == 0;
    };
    for (const auto* map : {&writes, &events})
        for (const auto& [key, list] : *map)
            if (mine(key))
                for (const auto& write : list)
                    clients.insert(write.client);
    for (const auto* map : {&privacy, &pins})
        if (auto found = map->find(note); found != map->end()) clients.insert(found->second.client);
    if (auto found = moves.find(note); found != moves.end())
        for (const auto& move : found->second)
            clients.insert(move.client);
    if (auto found = restoredBy.find(note); found != restoredBy.end())
        for (const auto& [client, seq] : found->second)
            clients.insert(client);
    return clients.size() <= 1 && !sweptByFolder(note);
}

bool SimModel::pushedBetween(const std::string& client, int from, int to) const {
    const auto pushes = pushedAt.find(client);
    if (pushes == pushedAt.end()) return false;
    return std::any_of(pushes->second.begin(), pushes->second.end(),
                       [&](int at) { return at > from && at < to; });
}

} // namespace qx::sim
