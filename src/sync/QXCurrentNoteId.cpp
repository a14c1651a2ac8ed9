/*
 * Keeps one process-wide map from temporary note ids to the server ids that replaced them, guarded
 * by a mutex. The key includes the documents directory and the user id, so an entry is found only
 * while the same account and files are current. Without a usable user nothing is recorded and
 * lookups return the id they were given.
 */
#include "sync/QXCurrentNoteId.h"

#include "model/QXAccountTools.h"
#include "platform/foundation/Paths.h"
#include "sync/QXStoredAccount.h"

#include <map>
#include <mutex>

namespace {

struct Replacements {
    std::mutex mutex;
    std::map<std::string, std::string> ids;
};

Replacements& replacements() {
    // Allocated once and never destroyed, so a lookup made while the process exits still finds a
    // live mutex and map.
    static Replacements& kept = *new Replacements;
    return kept;
}

// The replacements belong to the signed-in user's files. The user comes from the cached stored
// account, not from a decode of its archive per lookup: screens resolve ids on every use.
std::string keyOf(const std::string& temporaryId) {
    const auto account = QXStoredAccount::current();
    if (!account || !QXAccountTools::isUsableUserId(account->user_id)) return {};
    return qx::Paths::documentsDirectory() + '\n' + account->user_id + '\n' + temporaryId;
}

} // namespace

std::string QXCurrentNoteId::of(const std::string& noteId) {
    if (noteId.empty()) return noteId;
    // The key is built before the lock is taken, which keeps the account lookup outside the mutex.
    const std::string key = keyOf(noteId);
    if (key.empty()) return noteId;
    Replacements& kept = replacements();
    std::lock_guard lock(kept.mutex);
    const auto found = kept.ids.find(key);
    return found == kept.ids.end() ? noteId : found->second;
}

bool QXCurrentNoteId::same(const std::string& a, const std::string& b) {
    return a == b || (!a.empty() && !b.empty() && of(a) == of(b));
}

void QXCurrentNoteId::remember(const std::string& temporaryId, const std::string& serverId) {
    const std::string key = keyOf(temporaryId);
    if (key.empty()) return;
    Replacements& kept = replacements();
    std::lock_guard lock(kept.mutex);
    kept.ids[key] = serverId;
}

void QXCurrentNoteId::forget(const std::string& temporaryId) {
    const std::string key = keyOf(temporaryId);
    if (key.empty()) return;
    Replacements& kept = replacements();
    std::lock_guard lock(kept.mutex);
    kept.ids.erase(key);
}
