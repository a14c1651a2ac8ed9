#include "sync/QXOutbox.h"

#include "model/QXDate.h"
#include "sync/QXAcknowledgedStamps.h"
#include "sync/QXOutboxEntry.h"
#include "sync/QXRecordRequest.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

namespace {

using QXOutboxEntry::byKey;
using QXOutboxEntry::record;

std::string createKey(const char* kind, const std::string& family, const std::string& originId) {
    return QXOutboxEntry::key("create", kind, family, originId);
}

// What this run knows of each open create: when its last send left (stepTaken), how
// many of its sends are out, and whether one may have reached the server unheard (an earlier
// run's entry counts as such, and as having left before anything this run asks for). Never
// destroyed: a reply may reach it while the program exits.
struct Sends {
    std::uint64_t leftAt = 0;
    int out = 0;
    bool mayBeHeld = false;
};
struct LeftOrder {
    std::mutex mutex;
    std::map<std::string, Sends> sends;

    static LeftOrder& shared() {
        static LeftOrder& instance = *new LeftOrder;
        return instance;
    }
    void leaving(const std::string& key, bool earlierRun) {
        std::lock_guard lock(mutex);
        Sends& entry = sends[key];
        entry.leftAt = QXOutbox::stepTaken();
        entry.mayBeHeld = entry.mayBeHeld || earlierRun;
        ++entry.out;
    }
    // A send ended without an answer that settles it; true when nothing of the create can be on
    // the server (no send is out, none may have reached it).
    bool failed(const std::string& key, bool unanswered) {
        std::lock_guard lock(mutex);
        auto found = sends.find(key);
        if (found == sends.end()) return false;
        Sends& entry = found->second;
        entry.out = std::max(0, entry.out - 1);
        entry.mayBeHeld = entry.mayBeHeld || unanswered;
        return entry.out == 0 && !entry.mayBeHeld;
    }
    void erase(const std::string& key) {
        std::lock_guard lock(mutex);
        sends.erase(key);
    }
    std::uint64_t leftAt(const std::string& key) {
        std::lock_guard lock(mutex);
        auto found = sends.find(key);
        return found == sends.end() ? 0 : found->second.leftAt;
    }
    bool known(const std::string& key) {
        std::lock_guard lock(mutex);
        return sends.count(key) > 0;
    }
};

} // namespace

bool QXOutboxEntry::record(const std::string& key, const char* kind, const std::string& family,
                           const std::string& originId, const std::string& parentId, const char* op,
                           const std::string& serverId, const std::string& payload) {
    if (QXOutboxModel::rowCountWithWhere(byKey(key)) > 0) return true;
    QXOutboxModel entry;
    entry.op_key = key;
    entry.kind = kind;
    entry.family = family;
    entry.origin_id = originId;
    entry.parent_id = parentId;
    entry.op = op;
    entry.server_id = serverId;
    entry.payload = payload;
    entry.made_at = QXDate::nowMicrosecondsTimeInterval();
    return entry.saveToDB();
}

bool QXOutbox::createLeaving(const char* kind, const std::string& family,
                             const std::string& originId, const std::string& parentId,
                             const qx::Dictionary& body) {
    adoptUnheardCreates();
    const std::string key = createKey(kind, family, originId);
    const bool earlierRun =
        !LeftOrder::shared().known(key) && QXOutboxModel::rowCountWithWhere(byKey(key)) > 0;
    LeftOrder::shared().leaving(key, earlierRun);
    const std::string payload =
        body.empty() ? std::string() : qx::Value(body).toJSON().value_or("");
    return record(key, kind, family, originId, parentId, "create", {}, payload);
}

std::optional<qx::Dictionary> QXOutbox::createBody(const char* kind, const std::string& family,
                                                   const std::string& originId) {
    auto entry = QXOutboxModel::searchSingleWithWhere(byKey(createKey(kind, family, originId)));
    if (!entry || entry->payload.empty()) return std::nullopt;
    auto body = qx::Value::fromJSON(entry->payload);
    if (!body || !body->dictionary()) return std::nullopt;
    return *body->dictionary();
}

bool QXOutbox::createFailed(const char* kind, const std::string& family,
                            const std::string& originId, bool unanswered) {
    const std::string key = createKey(kind, family, originId);
    if (!LeftOrder::shared().failed(key, unanswered)) return true;
    return createSettled(kind, family, originId);
}

bool QXOutbox::createFailed(const char* kind, const std::string& family,
                            const std::string& originId, const qx::Error& error) {
    return createFailed(kind, family, originId, QXRecordRequest::wasUnanswered(error));
}

bool QXOutbox::createNotTaken(const char* kind, const std::string& family,
                              const std::string& originId, const qx::Value& reply) {
    // The endpoint's own refusals come after the server looked the temporary id up: it holds
    // nothing under it. Others (an ended session, a bad signature, a busy server) come before
    // and tell nothing of an earlier send.
    const std::string code = QXRecordRequest::code(reply);
    for (const char* proof : {QXRecordRequest::kNoteNotFound, "FolderNotFound",
                              "ChildFolderNotAllowed", "TooMuchFolders"})
        if (code == proof) return createSettled(kind, family, originId);
    // Refused for good: the create is not sent again until the user changes the record, so an
    // open entry would shut its family's pulls for as long (a server that looks the temporary
    // id up first holds nothing under it).
    if (QXRecordRequest::isRefusedForGood(reply)) return createSettled(kind, family, originId);
    return createFailed(kind, family, originId, QXRecordRequest::isSuccess(reply));
}

bool QXOutbox::createSettled(const char* kind, const std::string& family,
                             const std::string& originId) {
    const std::string key = createKey(kind, family, originId);
    // Should the caller's transaction roll back, the entry stays open and counts as having
    // left before anything asked since: the gate stays shut, never open by mistake.
    LeftOrder::shared().erase(key);
    // A lock or pin set while a note's create was out is kept under its temporary id until the
    // create ends (QXNoteOwedField::set): its answer owes it under the server id, a refusal made
    // nothing.
    if (std::string(kind) == kNote && !fieldSettled(Owed::Lock, family, originId)) return false;
    if (std::string(kind) == kNote && !fieldSettled(Owed::Pin, family, originId)) return false;
    return QXOutboxModel::deleteWithWhere(byKey(key));
}

bool QXOutbox::settleNoteLeaving(const std::string& family, const std::string& noteId) {
    return fieldSettled(Owed::Lock, family, noteId) && fieldSettled(Owed::Pin, family, noteId) &&
           deleteSettled(kNote, family, noteId) && moveSettled(family, noteId) &&
           QXOutboxModel::deleteWithWhere(
               DBWhere("kind = ? and family = ? and parent_id = ? and op in ('create', 'delete')",
                       {qx::Value(kItem), qx::Value(family), qx::Value(noteId)}));
}

// The outbox's step count. Never destroyed: a reply may take a step while the program exits.
static std::atomic<std::uint64_t>& steps() {
    static auto& count = *new std::atomic<std::uint64_t>{0};
    return count;
}

std::uint64_t QXOutbox::askedNow() {
    adoptUnheardCreates();
    return steps().load();
}

std::uint64_t QXOutbox::stepTaken() {
    return steps().fetch_add(1) + 1;
}

bool QXOutbox::mayTakeIn(const std::vector<std::string>& families, std::uint64_t askedAt) {
    for (const auto& family : families)
        for (const auto& entry : openCreates(family))
            if (LeftOrder::shared().leftAt(entry->op_key) <= askedAt) return false;
    return true;
}

std::vector<QXOutbox::Entry> QXOutbox::openCreates(const std::string& family) {
    return QXOutboxModel::searchWithWhere(
        DBWhere("family = ? and op = 'create'", {qx::Value(family)}));
}

bool QXOutbox::isOpen(const char* kind, const std::string& family, const std::string& originId) {
    return QXOutboxModel::rowCountWithWhere(byKey(createKey(kind, family, originId))) > 0;
}
