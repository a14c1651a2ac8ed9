// The outbox's deletes (QXOutbox.h): one entry per record, owed or on its way.
#include "sync/QXOutbox.h"

#include "sync/QXOutboxEntry.h"

namespace {

// These are the values of an entry's op column. The filters below and the SQL in
// QXOutboxAdoption.cpp spell the same words out as literals, so all of them have to change
// together.
constexpr const char* kOwed = "delete";
constexpr const char* kOnItsWay = "deleting";

// The key starts with "delete" in both states, so an entry that turns from on its way to owed
// keeps its key.
std::string deleteKey(const char* kind, const std::string& family, const std::string& id) {
    return QXOutboxEntry::key("delete", kind, family, id);
}

DBWhere anyDelete(const char* kind, const std::string& family, const std::string& id) {
    return QXOutboxEntry::byRecord(kind, family, id, "'delete', 'deleting'");
}

DBWhere owed(const char* kind, const std::string& family, const std::string& id) {
    return QXOutboxEntry::byRecord(kind, family, id, "'delete'");
}

// `ops` is pasted into the statement as a list of quoted words, so it must be a fixed literal;
// kind and family are bound as values.
DBWhere ofKind(const char* kind, const std::string& family, const std::string& ops) {
    return DBWhere("kind = ? and family = ? and op in (" + ops + ")",
                   {qx::Value(kind), qx::Value(family)});
}

} // namespace

bool QXOutbox::deleteOwed(const char* kind, const std::string& family, const std::string& id,
                          bool serverKnows, const std::string& parentId) {
    // Deleted again: a restore that waited for its create's answer is over.
    if (std::string(kind) == kNote) takeRestored(family, id);
    // A delete on its way becomes owed: the user saw the record leave.
    if (QXOutboxModel::rowCountWithWhere(anyDelete(kind, family, id)) > 0)
        return QXOutboxModel::updateToDBWithSet(DBWhere("op = ?", {qx::Value(kOwed)}),
                                                anyDelete(kind, family, id));
    // An empty server_id marks a record whose create has not been answered: cancelLocalDelete
    // looks for it, and deleteRekeyed fills it in.
    return QXOutboxEntry::record(deleteKey(kind, family, id), kind, family, id, parentId, kOwed,
                                 serverKnows ? id : std::string());
}

bool QXOutbox::deleteLeaving(const char* kind, const std::string& family,
                             const std::string& serverId) {
    // An open entry is enough, whichever state it is in. An owed one must not drop back to on its
    // way, or a refusal would forget it.
    if (QXOutboxModel::rowCountWithWhere(anyDelete(kind, family, serverId)) > 0) return true;
    return QXOutboxEntry::record(deleteKey(kind, family, serverId), kind, family, serverId, {},
                                 kOnItsWay, serverId);
}

// Only server_id changes on the entry that stays. With an entry made under "t1" and a create
// answered as "s9", any entry of "s9" is removed first, then the one of "t1" takes server_id "s9"
// and keeps its key, origin_id and payload. In the other order the removal by "s9" would find the
// re-keyed entry too.
bool QXOutbox::deleteRekeyed(const char* kind, const std::string& family,
                             const std::string& localId, const std::string& serverId) {
    if (QXOutboxModel::rowCountWithWhere(anyDelete(kind, family, localId)) == 0) return true;
    // One server id is one entry: the user's delete under the temporary id takes its place.
    return QXOutboxModel::deleteWithWhere(anyDelete(kind, family, serverId)) &&
           QXOutboxModel::updateToDBWithSet(DBWhere("server_id = ?", {qx::Value(serverId)}),
                                            anyDelete(kind, family, localId));
}

bool QXOutbox::deleteSettled(const char* kind, const std::string& family, const std::string& id) {
    return QXOutboxModel::deleteWithWhere(anyDelete(kind, family, id));
}

// The owed check comes first because deleteSettled removes an entry in either state. False also
// when no entry was open.
bool QXOutbox::deleteRefused(const char* kind, const std::string& family, const std::string& id) {
    if (isDeleteOwed(kind, family, id)) return true;
    deleteSettled(kind, family, id);
    return false;
}

bool QXOutbox::deleteRefusedForGood(const char* kind, const std::string& family,
                                    const std::string& id, DeletedRow* row) {
    // Read before the entry is removed, since the kept row goes with it.
    auto entry = QXOutboxModel::searchSingleWithWhere(anyDelete(kind, family, id));
    if (!entry) return false;
    auto payload = qx::Value::fromJSON(entry->payload);
    // A payload without a numeric count was not written by keepDeletedRow, so the caller's `row`
    // stays untouched. Once count is there, any other missing field reads as 0, false or "".
    if (row && payload && (*payload)["count"].number()) {
        auto integer = [&](const char* key) {
            const auto* number = (*payload)[key].number();
            return number ? number->int64Value() : std::int64_t(0);
        };
        row->count = integer("count");
        row->refusedCount = integer("refused_count");
        row->wasPending = (*payload)["was_pending"].boolOr(false);
        const std::string* folder = (*payload)["folder_id"].string();
        row->withFolder = folder ? *folder : std::string();
    }
    return deleteSettled(kind, family, id);
}

// Writes onto an entry that is already open, so the delete has to be recorded first. The whole
// payload is replaced, not merged.
bool QXOutbox::keepDeletedRow(const std::string& family, const std::string& id,
                              const DeletedRow& row) {
    qx::Dictionary payload{{"count", qx::Value(static_cast<long long>(row.count))},
                           {"refused_count", qx::Value(static_cast<long long>(row.refusedCount))},
                           {"was_pending", qx::Value(row.wasPending)}};
    // Left out when the note was deleted by itself; both readers turn the missing field back into
    // "".
    if (!row.withFolder.empty()) payload.set("folder_id", qx::Value(row.withFolder));
    const std::string text = qx::Value(std::move(payload)).toJSON().value_or("");
    return QXOutboxModel::updateToDBWithSet(DBWhere("payload = ?", {qx::Value(text)}),
                                            anyDelete(kNote, family, id));
}

// No entry, an unreadable payload and a missing folder all give "".
std::string QXOutbox::deletedWithFolder(const std::string& family, const std::string& id) {
    auto entry = QXOutboxModel::searchSingleWithWhere(anyDelete(kNote, family, id));
    auto payload = entry ? qx::Value::fromJSON(entry->payload) : std::nullopt;
    const std::string* folder = payload ? (*payload)["folder_id"].string() : nullptr;
    return folder ? *folder : std::string();
}

bool QXOutbox::isDeleteOpen(const char* kind, const std::string& family, const std::string& id) {
    return QXOutboxModel::rowCountWithWhere(anyDelete(kind, family, id)) > 0;
}

bool QXOutbox::isDeleteOwed(const char* kind, const std::string& family, const std::string& id) {
    return QXOutboxModel::rowCountWithWhere(owed(kind, family, id)) > 0;
}

std::vector<QXOutbox::Entry> QXOutbox::owedDeleteEntries(const char* kind,
                                                         const std::string& family) {
    return QXOutboxModel::searchWithWhere(ofKind(kind, family, "'delete'"), "made_at");
}

std::vector<std::string> QXOutbox::owedDeletes(const char* kind, const std::string& family) {
    std::vector<std::string> ids;
    for (const auto& entry : owedDeleteEntries(kind, family))
        ids.push_back(entry->recordId());
    return ids;
}

bool QXOutbox::cancelLocalDelete(const char* kind, const std::string& family,
                                 const std::string& localId) {
    // Matches only while the server's id is unknown: after deleteRekeyed, or for an entry on its
    // way, server_id is filled and the answer is false.
    const DBWhere unsent("kind = ? and family = ? and op = 'delete' and server_id = '' and "
                         "origin_id = ?",
                         {qx::Value(kind), qx::Value(family), qx::Value(localId)});
    // The count tells whether there was an entry to cancel.
    return QXOutboxModel::rowCountWithWhere(unsent) > 0 && QXOutboxModel::deleteWithWhere(unsent);
}

std::vector<QXOutbox::Entry> QXOutbox::openDeletes(const char* kind, const std::string& family) {
    return QXOutboxModel::searchWithWhere(ofKind(kind, family, "'delete', 'deleting'"), "made_at");
}
