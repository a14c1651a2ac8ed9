// The outbox's entries of a note's owed fields (its lock and its pin): QXOutbox::fieldOwed and
// the functions beside it.
#include "sync/QXOutbox.h"

#include "sync/QXOutboxEntry.h"

namespace {

using QXOutboxEntry::byKey;
using QXOutboxEntry::record;
using Owed = QXOutbox::Owed;

// What tells the fields' entries apart: the entry's op, its time's key and its count's key.
// The lock's keys are the ones its entries have always had.
struct FieldKeys {
    // The op is part of the stored key and the other two are names inside the stored JSON.
    // Changing one leaves entries already on the device unfound, or reads their time or count as
    // 0.
    const char* op;
    const char* timeKey;
    const char* countKey;
};
FieldKeys keysOf(Owed field) {
    // Every value but Lock takes the pin's keys, so a further field needs its own branch here as
    // well as a place in kFields.
    return field == Owed::Lock ? FieldKeys{"privacy", "privacy_at", "locks"}
                               : FieldKeys{"top", "top_at", "pins"};
}
// The order matters to owedRowAt, which returns the first match: the lock's entry is tried before
// the pin's.
constexpr Owed kFields[] = {Owed::Lock, Owed::Pin};

// The op leads the key, so a note's lock and pin are two entries, owed and settled independently.
std::string fieldKey(Owed field, const std::string& family, const std::string& serverId) {
    return QXOutboxEntry::key(keysOf(field).op, QXOutbox::kNote, family, serverId);
}

QXOutbox::Entry entryOf(Owed field, const std::string& family, const std::string& serverId) {
    return QXOutboxModel::searchSingleWithWhere(byKey(fieldKey(field, family, serverId)));
}

// {time: n, count: n[, "count": n, "was_pending": bool, "body": n]}
std::string payloadOf(Owed field, std::int64_t changedAt, std::int64_t made,
                      const std::optional<QXOutbox::OwedRow>& row) {
    const FieldKeys keys = keysOf(field);
    // The count of changes goes under "locks" or "pins", apart from "count" below, which is the
    // row's own count.
    qx::Dictionary payload{{keys.timeKey, qx::Value(static_cast<long long>(changedAt))},
                           {keys.countKey, qx::Value(static_cast<long long>(made))}};
    // Without a row these three names are absent, which rowOf reads back as no row at all.
    if (row) {
        payload["count"] = qx::Value(static_cast<long long>(row->count));
        payload["was_pending"] = qx::Value(row->wasPending);
        payload["body"] = qx::Value(static_cast<long long>(row->body));
    }
    return qx::Value(std::move(payload)).toJSON().value_or("");
}

// An unreadable payload, a missing name and a value that is not a number all give 0, so callers
// cannot tell them from a stored 0.
std::int64_t payloadInteger(const QXOutboxModel& entry, const char* key) {
    auto payload = qx::Value::fromJSON(entry.payload);
    if (!payload) return 0;
    const qx::Value& value = (*payload)[key];
    return value.number() ? value.number()->int64Value() : 0;
}
std::int64_t timeOf(Owed field, const QXOutboxModel& entry) {
    return payloadInteger(entry, keysOf(field).timeKey);
}
// An entry an earlier build wrote holds no count: 0.
std::int64_t madeOf(Owed field, const QXOutboxModel& entry) {
    return payloadInteger(entry, keysOf(field).countKey);
}

// Only "count" is required. A payload holding just {"count": 4} reads as count 4, not pending
// before, and body -1, the mark for a body count that is not known.
std::optional<QXOutbox::OwedRow> rowOf(const QXOutboxModel& entry) {
    auto payload = qx::Value::fromJSON(entry.payload);
    if (!payload || !(*payload)["count"].number()) return std::nullopt;
    const qx::Value& body = (*payload)["body"];
    return QXOutbox::OwedRow{(*payload)["count"].number()->int64Value(),
                             (*payload)["was_pending"].boolOr(false),
                             body.number() ? body.number()->int64Value() : -1};
}

// Replaces the payload whole, so a caller must pass on the time, count and row it wants kept. The
// set names nothing else, and the entry keeps its key.
bool writePayload(Owed field, const std::string& family, const std::string& serverId,
                  const std::string& payload) {
    return QXOutboxModel::updateToDBWithSet(DBWhere("payload = ?", {qx::Value(payload)}),
                                            byKey(fieldKey(field, family, serverId)));
}

} // namespace

// The first change writes a count of 1. A lock changed at 100 and again at 200 leaves one entry
// with "privacy_at" 200 and "locks" 2. The row given last replaces the stored one, and passing
// none drops it.
bool QXOutbox::fieldOwed(Owed field, const std::string& family, const std::string& serverId,
                         std::int64_t changedAt, std::optional<OwedRow> row) {
    auto entry = entryOf(field, family, serverId);
    if (!entry)
        return record(fieldKey(field, family, serverId), kNote, family, serverId, {},
                      keysOf(field).op, {}, payloadOf(field, changedAt, 1, row));
    // Each change made again is one of its own: an answer of an earlier one settles nothing.
    return writePayload(field, family, serverId,
                        payloadOf(field, changedAt, madeOf(field, *entry) + 1, row));
}

// Marks each field still owed as the only reason the row is pending at `count`. True when nothing
// is owed. A failed write returns at once and may leave the lock's entry rewritten and the pin's
// not, so it belongs inside the caller's transaction.
bool QXOutbox::owedAlonePending(const std::string& family, const std::string& serverId,
                                std::int64_t count) {
    for (Owed field : kFields) {
        auto entry = entryOf(field, family, serverId);
        if (!entry) continue;
        const auto before = rowOf(*entry);
        // Time and count of changes are carried over unchanged: this is no new change by the user,
        // and an answer on its way must still match its count.
        const std::string payload = payloadOf(field, timeOf(field, *entry), madeOf(field, *entry),
                                              OwedRow{count, false, before ? before->body : -1});
        if (!writePayload(field, family, serverId, payload)) return false;
    }
    return true;
}

std::optional<QXOutbox::OwedRow> QXOutbox::owedRow(Owed field, const std::string& family,
                                                   const std::string& serverId) {
    auto entry = entryOf(field, family, serverId);
    return entry ? rowOf(*entry) : std::nullopt;
}

// With the lock's row at count 4 and the pin's at 5, asking for 5 passes over the lock and returns
// the pin's row.
std::optional<QXOutbox::OwedRow>
QXOutbox::owedRowAt(const std::string& family, const std::string& serverId, std::int64_t count) {
    for (Owed field : kFields)
        if (auto row = owedRow(field, family, serverId); row && row->count == count) return row;
    return std::nullopt;
}

// After owedAlonePending with 7 this holds for 7 while a field is owed. Asking with 8, once the
// row has changed again, matches no entry and gives false.
bool QXOutbox::pendingForOwedAlone(const std::string& family, const std::string& serverId,
                                   std::int64_t count) {
    const auto row = owedRowAt(family, serverId, count);
    return row && !row->wasPending;
}

// Returns origin_id because fieldOwed records the note's server id there and gives no separate
// server id.
std::vector<std::string> QXOutbox::owedNotes(Owed field, const std::string& family) {
    std::vector<std::string> notes;
    for (const auto& entry : QXOutboxModel::searchWithWhere(
             DBWhere("kind = ? and family = ? and op = ?",
                     {qx::Value(kNote), qx::Value(family), qx::Value(keysOf(field).op)}),
             "made_at"))
        notes.push_back(entry->origin_id);
    return notes;
}

// Nothing owed gives no value, which differs from 0, an entry that holds no count.
std::optional<std::int64_t> QXOutbox::fieldCount(Owed field, const std::string& family,
                                                 const std::string& serverId) {
    auto entry = entryOf(field, family, serverId);
    return entry ? std::optional<std::int64_t>(madeOf(field, *entry)) : std::nullopt;
}

// 0 stands both for nothing owed and for an entry without a time. The request writers in
// QXOwedFields.h leave the time out when it is 0.
std::int64_t QXOutbox::fieldChangedAt(Owed field, const std::string& family,
                                      const std::string& serverId) {
    auto entry = entryOf(field, family, serverId);
    return entry ? timeOf(field, *entry) : 0;
}

// Deletes the entry whatever its count. A caller acting on an answer has to compare fieldCount
// first: if the request left at 1 and the count is now 2, deleting would lose the newer change.
bool QXOutbox::fieldSettled(Owed field, const std::string& family, const std::string& serverId) {
    return QXOutboxModel::deleteWithWhere(byKey(fieldKey(field, family, serverId)));
}

bool QXOutbox::isFieldOwed(Owed field, const std::string& family, const std::string& serverId) {
    return QXOutboxModel::rowCountWithWhere(byKey(fieldKey(field, family, serverId))) > 0;
}

// One owed field is enough, and QXSettledButOwed keeps the row pending on this answer.
bool QXOutbox::isAnyFieldOwed(const std::string& family, const std::string& serverId) {
    for (Owed field : kFields)
        if (isFieldOwed(field, family, serverId)) return true;
    return false;
}
