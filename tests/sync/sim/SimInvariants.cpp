/*
 * Compares what the server and each client hold at the end of a run with what the model says the
 * user did, and returns one line per problem. Each client is first held against the server record
 * by record, then searched for refused records that hide a later write from elsewhere, and its
 * waiting rows are reported. Next, each required token is looked for in the server's records and
 * the clients' kept and refused texts. The note, text and folder checks run last, with the
 * `SimCheck` lookups here turning record keys into live records and back.
 */
#include "SimInvariants.h"

#include "SimChecks.h"

#include <nlohmann/json.hpp>

namespace qx::sim {

namespace {

void compare(const std::string& name, const SimClientState& client, const SimHolding& server,
             std::vector<std::string>& problems) {
    const auto mine = client.live.byId();
    const auto theirs = server.byId();
    // Refused ids are written like the keys of `byId` ("note 123"), so one lookup serves both
    // passes below.
    auto refused = [&](const std::string& id) { return client.refused.count(id) > 0; };
    for (const auto& [id, fields] : theirs) {
        if (refused(id)) continue;
        auto found = mine.find(id);
        if (found == mine.end())
            problems.push_back("diverged: " + name + " lacks " + id + " (" + fields + ")");
        else if (found->second != fields)
            problems.push_back("diverged: " + name + " holds " + id + " as (" + found->second +
                               "), the server as (" + fields + ")");
    }
    // Only records the server lacks are reported here; a record both hold with other fields was
    // reported by the first pass, so it gives one line, not two.
    for (const auto& [id, fields] : mine)
        if (!theirs.count(id) && !refused(id))
            problems.push_back("diverged: " + name + " holds " + id + " (" + fields +
                               ") the server has not");
}

// The texts of the records a client keeps refused for good.
std::string refusedText(const SimClientState& state) {
    // The newline after each text keeps the end of one and the start of the next from joining into
    // a token nobody wrote.
    std::string text;
    for (const auto& note : state.live.notes)
        if (state.refused.count("note " + note.id)) text += note.title + "\n" + note.content + "\n";
    for (const auto& item : state.live.items)
        if (state.refused.count("item " + item.id)) text += item.content + "\n";
    return text;
}

// A record a client keeps refused for good shows the changes other devices made to it later:
// a pull takes them (the refused text kept as a backup), so nothing written elsewhere stays
// hidden behind it.
void refusedShowsLater(const SimModel& model, const std::string& name, const SimClientState& state,
                       std::vector<std::string>& problems) {
    // What the client shows outside its refused records.
    std::string shown;
    // Refused records are left out so that a later write counts as shown only if a record the
    // client does not hold refused carries it.
    for (const auto& note : state.live.notes)
        if (!state.refused.count("note " + note.id))
            shown += note.title + "\n" + note.content + "\n";
    for (const auto& item : state.live.items)
        if (!state.refused.count("item " + item.id)) shown += item.content + "\n";
    // A note passes its title and content together, as the row is refused as a whole: a title
    // refused at seq 5 is tested against content another device wrote at seq 9. `kept` becomes
    // this client's newest refused write, `last` the newest write by anyone.
    auto check = [&](const std::string& id, const std::vector<std::string>& texts) {
        const SimModel::Write* kept = nullptr;
        const SimModel::Write* last = nullptr;
        for (const auto& text : texts)
            if (auto writes = model.writes.find(text); writes != model.writes.end())
                for (const auto& write : writes->second) {
                    if (write.client == name && write.kept && (!kept || write.seq > kept->seq))
                        kept = &write;
                    if (!last || write.seq > last->seq) last = &write;
                }
        // Nothing is asked when the newest write is this client's own, was itself refused (it
        // never left its device), or came before the refused one.
        if (!kept || last->client == name || last->kept || last->seq < kept->seq) return;
        for (const auto& text : texts)
            if (auto events = model.events.find(text.substr(0, text.find(' ')));
                events != model.events.end()) {
                // Seqs start at 1, so 0 means no delete here yet. With a delete here at 4, a
                // restore at 6 and the refused write at 8, the check ends without a problem.
                int deletedHere = 0;
                for (const auto& event : events->second) {
                    // Deleted since (an item's delete, the note's delete): nothing of it is to
                    // be shown.
                    if (event.token == "delete" && event.seq > last->seq) return;
                    // Deleted here, then restored before the refused write: the restore is a new
                    // note, and the other device wrote the old one (gone with this delete).
                    if (event.client == name && event.token == "delete") deletedHere = event.seq;
                    if (event.client == name && event.token == "restore" && deletedHere &&
                        event.seq < kept->seq)
                        return;
                }
            }
        if (shown.find(last->token) == std::string::npos)
            problems.push_back("refused-hides: " + name + " keeps " + id + " refused (" +
                               kept->token + " at " + model.at(kept->seq) + ") and does not show " +
                               last->token + " written later by " + last->client + " at " +
                               model.at(last->seq));
    };
    for (const auto& note : state.live.notes)
        if (state.refused.count("note " + note.id)) {
            const std::string key = SimCheck::keyOf(note.title);
            check("note " + note.id + " (" + key + ")", {key + " title", key + " content"});
        }
    // An item whose note is refused too is passed over, since it waits for that note.
    for (const auto& item : state.live.items)
        if (state.refused.count("item " + item.id) && !state.refused.count("note " + item.noteId)) {
            const std::string key = SimCheck::itemKeyOf(item.content);
            check("item " + item.id + " (" + key + ")", {key});
        }
}

} // namespace

// More than one result means several live notes share the key. The pointers lead into
// `server.notes` and hold only while that vector is unchanged.
std::vector<const SimHolding::Note*> SimCheck::liveNotes(const std::string& key) const {
    std::vector<const SimHolding::Note*> found;
    for (const auto& note : server.notes)
        if (keyOf(note.title) == key) found.push_back(&note);
    return found;
}

std::string SimCheck::itemKeyOf(const std::string& content) {
    // With exceptions turned off, text that is not JSON gives a discarded value, which is no
    // object, so the key is then taken from the raw content.
    const auto body = nlohmann::json::parse(content, nullptr, false);
    if (body.is_object() && body.contains("text") && body["text"].is_string())
        return keyOf(body["text"].get<std::string>());
    return keyOf(content);
}

std::vector<const SimHolding::Item*> SimCheck::liveItems(const std::string& key) const {
    std::vector<const SimHolding::Item*> found;
    for (const auto& item : server.items)
        if (itemKeyOf(item.content) == key) found.push_back(&item);
    return found;
}

std::vector<const SimHolding::Folder*> SimCheck::liveFolders(const std::string& key) const {
    std::vector<const SimHolding::Folder*> found;
    for (const auto& folder : server.folders)
        if (keyOf(folder.name) == key) found.push_back(&folder);
    return found;
}

// Where several live folders share the key, the first one held is taken; an empty string means
// none is live.
std::string SimCheck::folderIdOf(const std::string& key) const {
    const auto folders = liveFolders(key);
    return folders.empty() ? std::string() : folders.front()->id;
}

// An id with no live folder gives "-", the mark the model's moves use for a note outside folders.
std::string SimCheck::folderKeyOf(const std::string& id) const {
    for (const auto& folder : server.folders)
        if (folder.id == id) return keyOf(folder.name);
    return "-";
}

// An empty token asks only whether some client keeps a refused record of this key; otherwise the
// record must also hold the token.
bool SimCheck::refusedHolds(const std::string& key, const std::string& token) const {
    auto holds = [&](const std::string& text) {
        return token.empty() || text.find(token) != std::string::npos;
    };
    for (const auto& [name, state] : clients) {
        for (const auto& note : state.live.notes)
            if (state.refused.count("note " + note.id) && keyOf(note.title) == key &&
                holds(note.title + "\n" + note.content))
                return true;
        for (const auto& item : state.live.items)
            if (state.refused.count("item " + item.id) && itemKeyOf(item.content) == key &&
                holds(item.content))
                return true;
    }
    return false;
}

bool SimCheck::noteStays(const std::string& key) const {
    // A note without a last action has an outcome the model cannot tell, so it is not required to
    // stay, as with one deleted last or possibly taken by a folder's delete.
    const auto last = model.noteLast.find(key);
    if (last == model.noteLast.end() || last->second.token == "delete" || model.sweptByFolder(key))
        return false;
    // Deleted on another device that had not seen the change: the delete may win.
    if (auto events = model.events.find(key); events != model.events.end())
        for (const auto& event : events->second)
            if (event.token == "delete" && concurrent(event, last->second)) return false;
    return true;
}

std::vector<std::string>
checkInvariants(const SimModel& model, const SimHolding& server,
                const std::vector<std::pair<std::string, SimClientState>>& clients) {
    std::vector<std::string> problems;
    for (const auto& [name, state] : clients) {
        compare(name, state, server, problems);
        refusedShowsLater(model, name, state, problems);
        for (const auto& row : state.pending)
            problems.push_back("pending: " + name + " " + row);
    }
    // Every text the user wrote last is somewhere the user can find it.
    std::string findable = server.allText();
    // The clients' other live texts are not added: they should match the server's, and `compare`
    // reports them where they do not.
    for (const auto& [name, state] : clients)
        findable += state.keptText + refusedText(state);
    // A plain substring search is enough because a token ends in "z": "t1z" is not found inside
    // "t12z".
    for (const auto& [token, what] : model.required)
        if (findable.find(token) == std::string::npos)
            problems.push_back("lost: " + token + " written by " + what +
                               " is in no live record, recycle bin, backup or refused row");
    const SimCheck check{model, server, clients, problems};
    checkNotes(check);
    checkTexts(check);
    checkFolders(check);
    return problems;
}

} // namespace qx::sim
