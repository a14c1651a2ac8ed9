// The checks of what the user wrote, record by record: a note's title and content, an item's
// text, its done flag, and the items the user deleted.
#include "SimChecks.h"

#include <algorithm>
#include <map>
#include <set>

namespace qx::sim {

namespace {

using Write = SimModel::Write;

// "n3 title" -> "n3"; "n3.i2" -> "n3".
std::string noteOf(const std::string& text) {
    return text.substr(0, std::min(text.find(' '), text.find('.')));
}

bool isItem(const std::string& text) {
    return text.find('.') != std::string::npos && text.find(' ') == std::string::npos;
}

// The other device's changes that rival a write of `text`: writes of the same note's title or
// content (of the same item's text), and checks of the same item.
std::vector<Write> rivalsOf(const SimModel& model, const std::string& text) {
    std::vector<Write> rivals;
    auto add = [&](const auto& map, const std::string& key) {
        if (auto found = map.find(key); found != map.end())
            rivals.insert(rivals.end(), found->second.begin(), found->second.end());
    };
    if (isItem(text)) {
        add(model.writes, text);
        add(model.events, text);
    } else {
        add(model.writes, noteOf(text) + " title");
        add(model.writes, noteOf(text) + " content");
    }
    return rivals;
}

// The tokens the live record of `text` holds there now, one list per live copy.
std::vector<std::vector<std::string>> liveTokens(const SimCheck& check, const std::string& text) {
    std::vector<std::vector<std::string>> held;
    if (isItem(text)) {
        for (const auto* item : check.liveItems(text))
            held.push_back(tokensIn(item->content));
        return held;
    }
    const bool title = text.size() > 6 && text.compare(text.size() - 6, 6, " title") == 0;
    for (const auto* note : check.liveNotes(noteOf(text)))
        held.push_back(tokensIn(title ? note->title : note->content));
    return held;
}

void checkText(const SimCheck& check, const std::string& text, const std::vector<Write>& writes) {
    const SimModel& model = check.model;
    const Write& last = writes.back();
    const std::string note = noteOf(text);
    if (!check.noteStays(note)) return;
    // The note through a bin since, or on the other device before it had seen the write
    // (where one device did everything, its bin held its own last copy).
    if (auto bin = model.events.find(note); !model.oneDevice(note) && bin != model.events.end())
        for (const auto& event : bin->second)
            if (event.seq > last.seq || check.concurrent(event, last)) return;
    if (isItem(text))
        if (auto events = model.events.find(text); events != model.events.end())
            for (const auto& event : events->second)
                if (event.token == "delete") return;
    // Another device wrote the note's title or content (the item) meanwhile: either may be the
    // live one, the other in a backup.
    for (const auto& rival : rivalsOf(model, text))
        if (rival.token != "delete" && check.concurrent(rival, last)) return;
    for (const auto& tokens : liveTokens(check, text))
        for (const auto& token : tokens)
            if (token == last.token) return;
    if (check.refusedHolds(isItem(text) ? text : note, last.token)) return;
    // Refused for good, then changed on another device: a pull took that change (the refused
    // text is in a backup, which the "lost" check finds).
    if (last.kept && !isItem(text) && model.changedElsewhere(note, last)) return;
    std::string holds;
    for (const auto& tokens : liveTokens(check, text))
        for (const auto& token : tokens)
            holds += " " + token;
    check.problem("text: " + text + " last written " + last.token + " at " + model.at(last.seq) +
                  " by " + last.client + " is not live on the server (it holds" +
                  (holds.empty() ? " nothing" : holds) + ")");
}

// Two devices wrote the item without either seeing the other's write: it went on as two copies
// (a conflict copy), and the delete took the one it saw. Whether every live copy holds another
// text than that one, of such a rival write.
bool onlyOtherCopiesLive(const SimCheck& check, const std::string& item, const Write& deleted) {
    const auto gone = tokensIn(deleted.saw);
    const auto writes = check.model.writes.find(item);
    if (gone.empty() || writes == check.model.writes.end()) return false;
    auto hadACopy = [&](const std::string& token) {
        for (const auto& write : writes->second)
            if (write.token == token)
                for (const auto& rival : writes->second)
                    if (check.concurrent(write, rival)) return true;
        return false;
    };
    for (const auto& tokens : liveTokens(check, item)) {
        if (std::find(tokens.begin(), tokens.end(), gone.back()) != tokens.end()) return false;
        if (std::none_of(tokens.begin(), tokens.end(), hadACopy)) return false;
    }
    return true;
}

// An item deleted stays deleted, unless the other device changed it without having seen the
// delete, or its note went through a bin since.
void checkItemDelete(const SimCheck& check, const std::string& item,
                     const std::vector<Write>& events) {
    const SimModel& model = check.model;
    const Write* deleted = nullptr;
    for (const auto& event : events)
        if (event.token == "delete") deleted = &event;
    if (!deleted || check.liveItems(item).empty()) return;
    if (auto bin = model.binStep.find(noteOf(item));
        !model.oneDevice(noteOf(item)) && bin != model.binStep.end() && bin->second > deleted->seq)
        return;
    for (const auto& rival : rivalsOf(model, item))
        if (rival.token != "delete" && check.concurrent(rival, *deleted)) return;
    // Written after the delete: the key still named a live copy (a conflict copy the delete did
    // not take), and the user changed that one.
    for (const auto& rival : rivalsOf(model, item))
        if (rival.token != "delete" && rival.seq > deleted->seq) return;
    if (onlyOtherCopiesLive(check, item, *deleted)) return;
    check.problem("deleted-live: item " + item + " deleted at " + model.at(deleted->seq) + " by " +
                  deleted->client + " is live on the server");
}

void checkDone(const SimCheck& check) {
    const SimModel& model = check.model;
    for (const auto& [key, done] : model.done) {
        if (auto writes = model.writes.find(key);
            writes != model.writes.end() && writes->second.back().seq > done.seq)
            continue;
        // Its list went through a bin since: a restore brings back that device's copy.
        auto bin = model.binStep.find(noteOf(key));
        if (!model.oneDevice(noteOf(key)) && bin != model.binStep.end() && bin->second > done.seq)
            continue;
        bool held = false, right = false;
        for (const auto& item : check.server.items)
            if (item.content == done.text) {
                held = true;
                right = right || item.done == done.value;
            }
        if (held && !right)
            check.problem("done: item " + key + " checked " + done.value + " at " +
                          model.at(done.seq) + " is not so on the server");
    }
}

// No item is live twice in one note: the user made each once. Allowed: two devices wrote its
// text without either seeing the other's write (one is a conflict copy). A tick against a text
// edit is no such pair (two groups of fields, both kept in one item).
void checkItemTwice(const SimCheck& check, const std::string& item,
                    const std::vector<Write>& writes) {
    std::set<std::string> liveNoteIds;
    for (const auto& note : check.server.notes)
        liveNoteIds.insert(note.id);
    std::map<std::string, int> perNote;
    for (const auto* copy : check.liveItems(item))
        if (liveNoteIds.count(copy->noteId)) ++perNote[copy->noteId];
    const bool twice = std::any_of(perNote.begin(), perNote.end(),
                                   [](const auto& entry) { return entry.second > 1; });
    if (!twice) return;
    for (const auto& a : writes)
        for (const auto& b : writes)
            if (check.concurrent(a, b)) return;
    check.problem("duplicate: item " + item + " is live twice in its note on the server");
}

} // namespace

void checkTexts(const SimCheck& check) {
    for (const auto& [text, writes] : check.model.writes) {
        if (!writes.empty()) checkText(check, text, writes);
        if (isItem(text)) checkItemTwice(check, text, writes);
    }
    for (const auto& [key, events] : check.model.events)
        if (isItem(key)) checkItemDelete(check, key, events);
    checkDone(check);
}

} // namespace qx::sim
