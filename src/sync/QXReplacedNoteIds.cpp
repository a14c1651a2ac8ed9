/*
 * Keeps the signed-in user's map of temporary to server note ids, in memory and in a JSON file,
 * and prunes it as the journal moves on. Replacements gather in `pending` through replacing();
 * writePending() then merges them into the file in one go, so it has to run after them. News of
 * the journal changes what needs() answers and so which entries stay. The helpers that take a
 * Journaled lock nothing themselves: their callers already hold the one mutex.
 */
#include "sync/QXReplacedNoteIds.h"

#include "model/QXAccountTools.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Value.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace {

// A handful of ids: anything larger is no file of ours.
constexpr std::size_t kMaxFileBytes = std::size_t(1) << 20;

} // namespace

std::mutex& QXReplacedNoteIds::mutex() {
    static std::mutex& m = *new std::mutex; // never destroyed: replies use it at exit too
    return m;
}

std::string QXReplacedNoteIds::path() {
    const auto userId = QXAccountTools::currentUserId();
    if (!userId) return {};
    return qx::Paths::documentsDirectory() + "/QXReplacedNoteIds_" + *userId + ".json";
}

std::map<std::string, std::string> QXReplacedNoteIds::readDisk(const std::string& file) {
    std::map<std::string, std::string> ids;
    std::error_code error;
    const auto bytes = qx::Paths::readFile(file, kMaxFileBytes, error);
    // A file that cannot be read whole (no regular file, past the bound) is no map of ours:
    // moved out of the way, kept, rather than read as empty and written over.
    if (!bytes && error != std::errc::no_such_file_or_directory)
        qx::Paths::setAside(file, "the replaced note ids",
                            qx::Paths::readProblem(error, kMaxFileBytes));
    if (!bytes || bytes->empty()) return ids;
    const auto root = qx::Value::fromJSON(*bytes);
    if (!root || !root->isDictionary()) return ids;
    // An entry whose value is not a string, or is an empty one, is skipped and the rest are kept.
    for (const auto& [temporary, server] : *root->dictionary())
        if (const std::string* id = server.string(); id && !id->empty()) ids[temporary] = *id;
    return ids;
}

// While the journal is unknown everything is needed. Once it is known, with `named` "a" and a
// write for "b" queued, "a" and "b" are kept and "c" may go.
bool QXReplacedNoteIds::Journaled::needs(const std::string& temporaryId) const {
    return !known || temporaryId == named || queued.count(temporaryId) > 0;
}

QXReplacedNoteIds::Journaled& QXReplacedNoteIds::current() {
    static Journaled& state = *new Journaled;
    return state;
}

// Another file means another user: the former user's pending, queued and cached entries are all
// dropped, so nothing of theirs can reach the new file.
QXReplacedNoteIds::Journaled& QXReplacedNoteIds::journaled(const std::string& file) {
    Journaled& state = current();
    if (state.file != file) {
        state = Journaled{};
        state.file = file;
    }
    return state;
}

void QXReplacedNoteIds::store(Journaled& state, Ids wanted) {
    if (!state.entries) state.entries = readDisk(state.file);
    // `entries` mirrors the file, so an equal map costs no write.
    if (*state.entries == wanted) return;
    bool written = false;
    if (wanted.empty()) {
        // A file that is already gone counts as removed.
        written = std::remove(state.file.c_str()) == 0 || errno == ENOENT;
    } else {
        qx::Dictionary root;
        for (const auto& [temporary, server] : wanted)
            root.set(temporary, qx::Value(server));
        const auto text = qx::Value(std::move(root)).toJSON();
        written = text && qx::Paths::writeFileAtomically(state.file, *text, 0600);
    }
    if (!written) {
        qx::Log::write("qxnotes: the replaced note ids could not be written: " + state.file);
        // Read again when next needed: what the file holds now is not known.
        state.entries.reset();
        return;
    }
    state.entries = std::move(wanted);
}

void QXReplacedNoteIds::dropUnneeded(Journaled& state) {
    if (!state.known) return;
    // The file is read once and then served from `entries`, until a failed write or a change of
    // user clears it.
    if (!state.entries) state.entries = readDisk(state.file);
    Ids wanted = *state.entries;
    std::erase_if(wanted, [&](const auto& entry) { return !state.needs(entry.first); });
    store(state, std::move(wanted));
}

void QXReplacedNoteIds::addPending(Journaled& state) {
    if (!state.entries) state.entries = readDisk(state.file);
    Ids wanted = *state.entries;
    for (const auto& [temporary, server] : state.pending)
        if (state.needs(temporary)) wanted[temporary] = server;
    state.pending.clear();
    // The same rewrite drops what no journal needs any more.
    std::erase_if(wanted, [&](const auto& entry) { return !state.needs(entry.first); });
    store(state, std::move(wanted));
}

// Touches memory alone. Ids are refused when empty, since an empty `named` stands for no journal.
void QXReplacedNoteIds::replacing(const std::string& temporaryId, const std::string& serverId) {
    const std::string file = path();
    if (file.empty() || temporaryId.empty() || serverId.empty()) return;
    std::lock_guard lock(mutex());
    journaled(file).pending.emplace_back(temporaryId, serverId);
}

void QXReplacedNoteIds::writePending() {
    std::lock_guard lock(mutex());
    // Most batches re-key nothing: nothing is looked up then.
    if (current().pending.empty()) return;
    const std::string file = path();
    if (file.empty()) {
        // With nobody signed in there is no file to hold these pairs, and kept ones would wait for
        // a later call.
        current().pending.clear();
        return;
    }
    addPending(journaled(file));
}

QXReplacedNoteIds::JournalChange QXReplacedNoteIds::journalWillName(const std::string& noteId) {
    const std::string file = path();
    if (file.empty()) return {};
    std::lock_guard lock(mutex());
    // A count, not a flag, because several writes for one note can be queued together: after two
    // of them, the first to finish leaves 1 and the id is still needed.
    ++journaled(file).queued[noteId];
    return {file, noteId};
}

void QXReplacedNoteIds::journalDidName(const JournalChange& change, bool done) {
    // Compares with current() rather than calling journaled(), which would throw away the present
    // user's state for a late answer.
    std::lock_guard lock(mutex());
    // A change of the journal of a user who is no longer signed in says nothing of this one's.
    if (change.file.empty() || change.file != current().file) return;
    Journaled& state = current();
    if (const auto found = state.queued.find(change.noteId);
        found != state.queued.end() && --found->second <= 0)
        state.queued.erase(found);
    // A change that failed leaves `named` as it was, since the journal's file still names the
    // former id; its place in `queued` is given up either way.
    if (done) {
        state.known = true;
        state.named = change.noteId;
    }
    dropUnneeded(state);
}

void QXReplacedNoteIds::journalOnDisk(const std::string& noteId) {
    const std::string file = path();
    if (file.empty()) return;
    std::lock_guard lock(mutex());
    Journaled& state = journaled(file);
    state.known = true;
    state.named = noteId;
    dropUnneeded(state);
}

std::string QXReplacedNoteIds::onDisk(const std::string& temporaryId) {
    const std::string file = path();
    if (file.empty()) return {};
    std::lock_guard lock(mutex());
    // Reads the file itself, so replacements still pending are not found; the lock keeps a rewrite
    // from running meanwhile.
    const auto ids = readDisk(file);
    const auto found = ids.find(temporaryId);
    return found == ids.end() ? std::string() : found->second;
}
