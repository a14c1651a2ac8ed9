/*
 * Keeps MQTT flows per client in memory and, when persistent, copies them to a SQLite table. A
 * flow operation gets the Context, created on first use, takes its lock and asks clientOf() for
 * the client, whose rows are read when it is first named. The flows handed out are the stored
 * records themselves, so their setters change the store directly and leave marks in the shared
 * Guard. sync() turns those marks into one transaction; deleting a flow syncs at once, while
 * stored or edited flows wait for the next sync(). Code touching record fields directly must hold
 * the lock.
 */
#include "mqtt/MQTTCoreDataPersistence.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace {

// What the records of one store share with the flows handed out: the re-entrant lock their
// fields are read and written under, and the marks a write leaves for the next sync.
struct Guard {
    // Re-entrant because store operations nest: storeMessageForClientId() holds it while calling
    // createFlowforClientId(), which takes it again and then calls flowforClientId().
    std::recursive_mutex lock;
    bool changed = false;     // some record changed since the last sync
    bool keysChanged = false; // a key field (direction, identifier) changed: reindex
};

// One flow of the store. The record is the flow handed out, so listing and finding flows
// allocates nothing per flow.
class Record : public MQTTFlow {
public:
    // Shares ownership of the guard, so a flow that outlives its store still has a lock for its
    // setters to take.
    explicit Record(std::shared_ptr<Guard> guard) : guard_(std::move(guard)) {}

    std::int64_t rowid = 0; // 0 until written
    std::optional<std::string> clientId_;
    std::optional<bool> incomingFlag_;
    std::optional<bool> retainedFlag_;
    std::optional<std::uint64_t> commandType_;
    std::optional<std::uint8_t> qosLevel_;
    std::optional<std::uint16_t> messageId_;
    std::optional<std::string> topic_;
    std::optional<qx::Data> data_;
    std::optional<qx::Date> deadline_;
    // The row in the file is missing or behind the fields; cleared only after a transaction has
    // committed.
    bool dirty = false;
    // Set when the record leaves its client's list, so that a second deleteFlow() does not queue
    // it in removed again.
    bool deleted = false;
    // The count of its client's outgoing flows in flight (command type set), kept by the
    // command type's setter; none while the record is in no client's list.
    std::size_t* inFlight = nullptr;

    // A flow without the flag counts as outgoing, in the index and the counts as well as in the
    // listings.
    bool incoming() const { return incomingFlag_.value_or(false); }
    // A missing command type and type 0 both mean that the flow is still queued;
    // nextQueuedFlowforClientId() applies the same test.
    bool countsInFlight() const { return !incoming() && commandType_.value_or(0) != 0; }

// Generates a locked getter and setter over the field named getter##_, so clientId reads
// clientId_. A key setter only raises keysChanged: the index stays stale until refreshKeys() runs
// at the next client lookup, so many key changes in a row cost one rebuild.
#define QX_FLOW_FIELD(Type, getter, setter, isKey)                                                 \
    std::optional<Type> getter() const override {                                                  \
        std::lock_guard lock(guard_->lock);                                                        \
        return getter##_;                                                                          \
    }                                                                                              \
    void setter(std::optional<Type> v) override {                                                  \
        std::lock_guard lock(guard_->lock);                                                        \
        getter##_ = std::move(v);                                                                  \
        dirty = true;                                                                              \
        guard_->changed = true;                                                                    \
        if (isKey) guard_->keysChanged = true;                                                     \
    }
    QX_FLOW_FIELD(std::string, clientId, setClientId, false)
    QX_FLOW_FIELD(bool, incomingFlag, setIncomingFlag, true)
    QX_FLOW_FIELD(bool, retainedFlag, setRetainedFlag, false)
    std::optional<std::uint64_t> commandType() const override {
        std::lock_guard lock(guard_->lock);
        return commandType_;
    }
    // Written out because it also keeps the client's window count. For an outgoing flow in a list,
    // going from unset to 3 adds one, 3 to 6 changes nothing, and 3 to 0 takes one off.
    void setCommandType(std::optional<std::uint64_t> v) override {
        std::lock_guard lock(guard_->lock);
        const bool before = countsInFlight();
        commandType_ = v;
        dirty = true;
        guard_->changed = true;
        if (!inFlight || before == countsInFlight()) return;
        if (before)
            --*inFlight;
        else
            ++*inFlight;
    }
    QX_FLOW_FIELD(std::uint8_t, qosLevel, setQosLevel, false)
    QX_FLOW_FIELD(std::uint16_t, messageId, setMessageId, true)
    QX_FLOW_FIELD(std::string, topic, setTopic, false)
    QX_FLOW_FIELD(qx::Data, data, setData, false)
    QX_FLOW_FIELD(qx::Date, deadline, setDeadline, false)
#undef QX_FLOW_FIELD

private:
    std::shared_ptr<Guard> guard_;
};

using RecordPtr = std::shared_ptr<Record>;

// Index key of a record: direction and message identifier.
std::uint32_t keyOf(bool incoming, std::uint16_t messageId) {
    // Bit 16 lies above the 16-bit identifier, so both directions can use the same one: 5 gives
    // 0x00005 outgoing and 0x10005 incoming.
    return (incoming ? 0x10000u : 0u) | messageId;
}

} // namespace

// The store's records and its file. Each client's records are kept in arrival order with an
// index by (direction, identifier) and a count per direction, so finding, adding and removing
// a flow costs the same however many flows are stored.
struct MQTTCoreDataPersistence::Context {
    struct Client {
        std::vector<RecordPtr> list;
        std::unordered_map<std::uint32_t, RecordPtr> index;
        std::size_t count[2] = {0, 0}; // outgoing, incoming
        std::size_t inFlight = 0;      // outgoing with a command type: the window in use
        bool duplicates = false;       // a key setter made two records share a key
    };

    // Must stay declared before lock, which is a reference into it and is initialised in
    // declaration order.
    std::shared_ptr<Guard> guard = std::make_shared<Guard>();
    std::recursive_mutex& lock = guard->lock;
    bool persistent = false;
    sqlite3* db = nullptr;
    std::uint64_t fileSize = 0;
    std::unordered_map<std::string, Client> clients;
    std::vector<RecordPtr> removed; // deleted records still in the file
    // Points at a map element, which unordered_map keeps in place when it rehashes. The records'
    // inFlight pointers rely on the same rule.
    std::pair<const std::string, Client>* lastClient = nullptr;

    ~Context() {
        // Flows handed out may outlive the store: they stop counting into it.
        std::lock_guard guarded(lock);
        for (auto& [id, client] : clients)
            for (auto& r : client.list)
                r->inFlight = nullptr;
        // Nothing is saved here: changes made since the last sync() do not reach the file.
        if (db) sqlite3_close(db);
    }

    void open() {
        if (!persistent) return;
        qx::Paths::createDirectories(qx::Paths::documentsDirectory());
        if (sqlite3_open(storePath().c_str(), &db) != SQLITE_OK) {
            // SQLite usually returns a handle even when opening fails, so the message is read from
            // it before it is closed. A null db is what load() and save() take as memory-only
            // mode.
            qx::Log::format("MQTT flow store cannot be opened: %s", sqlite3_errmsg(db));
            sqlite3_close(db);
            db = nullptr;
            return; // flows then live in memory only
        }
        // A statement waits up to 2000 ms for another connection's lock before it fails as busy.
        sqlite3_busy_timeout(db, 2000);
        exec("CREATE TABLE IF NOT EXISTS MQTTFlow (clientId TEXT, incomingFlag INTEGER, "
             "retainedFlag INTEGER, commandType INTEGER, qosLevel INTEGER, messageId INTEGER, "
             "topic TEXT, data BLOB, deadline REAL)");
        // Serves the lookup by clientId in load().
        exec("CREATE INDEX IF NOT EXISTS MQTTFlowClient ON MQTTFlow (clientId)");
        // Statistics and compaction when the store opens.
        exec("ANALYZE");
        // VACUUM may renumber the row ids of a table without an INTEGER PRIMARY KEY, so it has to
        // run before load() copies any of them into records.
        exec("VACUUM");
        measure();
    }

    bool exec(const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
        qx::Log::format("MQTT flow store: %s", message ? message : "error");
        // SQLite allocated the message, so it goes back through SQLite's own function, which
        // accepts null.
        sqlite3_free(message);
        return false;
    }

    void measure() {
        // Stays 0 when the file cannot be examined, and the size limit then refuses nothing.
        fileSize = 0;
        if (!persistent) return;
        struct stat st {};
        if (::stat(storePath().c_str(), &st) == 0)
            fileSize = static_cast<std::uint64_t>(st.st_size);
    }

    // Rebuilds a client's index and counts from its list (later records win a shared key).
    static void reindex(Client& client) {
        // The list is the source; everything else is derived from it, so all of it starts from
        // zero. The loop also sets each record's inFlight pointer, which load() depends on.
        client.index.clear();
        client.count[0] = client.count[1] = 0;
        client.inFlight = 0;
        client.duplicates = false;
        for (const auto& r : client.list) {
            ++client.count[r->incoming()];
            client.inFlight += r->countsInFlight();
            r->inFlight = &client.inFlight;
            // A flow without an identifier is listed and counted but cannot be found by key.
            if (!r->messageId_) continue;
            auto [it, inserted] = client.index.try_emplace(keyOf(r->incoming(), *r->messageId_), r);
            // Two outgoing flows with identifier 7 both count, but the index holds the later one.
            // The duplicates flag makes erase() rebuild, so the earlier flow can be found again
            // once the later one is removed.
            if (!inserted) {
                it->second = r;
                client.duplicates = true;
            }
        }
    }

    // Indexes are rebuilt after a key field of some record was set through its flow.
    void refreshKeys() {
        if (!guard->keysChanged) return;
        // The mark does not say whose record changed, so clearing it obliges the loop to rebuild
        // every loaded client.
        guard->keysChanged = false;
        for (auto& [id, client] : clients)
            reindex(client);
    }

    Client& clientOf(const std::string& clientId) {
        // Has to come before both returns, since callers go on to use the client's index and
        // counts directly.
        refreshKeys();
        // A session asks for its own client many times per message: the last one found is
        // compared before the map is hashed (clients are never removed, so it stays valid).
        if (lastClient && lastClient->first == clientId) return lastClient->second;
        auto it = clients.find(clientId);
        if (it == clients.end()) {
            // The entry stays even when the client has no rows, so the file is queried once per
            // client and not at every lookup.
            it = clients.try_emplace(clientId).first;
            load(clientId, it->second);
        }
        lastClient = &*it;
        return it->second;
    }

    RecordPtr find(Client& client, bool incoming, std::uint16_t messageId) {
        auto it = client.index.find(keyOf(incoming, messageId));
        return it == client.index.end() ? nullptr : it->second;
    }

    // Expects a key that is not yet in the index: createFlowforClientId() looks it up first under
    // the same lock. r is moved into the list last because the steps before still read it.
    void add(Client& client, RecordPtr r) {
        ++client.count[r->incoming()];
        client.inFlight += r->countsInFlight();
        r->inFlight = &client.inFlight;
        if (r->messageId_) client.index[keyOf(r->incoming(), *r->messageId_)] = r;
        client.list.push_back(std::move(r));
    }

    void erase(Client& client, const RecordPtr& r) {
        auto pos = std::find(client.list.begin(), client.list.end(), r);
        // A record outside this list was not counted here, so nothing may be taken off.
        if (pos == client.list.end()) return;
        client.list.erase(pos);
        // From here on the command type's setter leaves the count alone, even if a caller keeps
        // the flow.
        r->inFlight = nullptr;
        if (client.duplicates) {
            reindex(client); // another record may hold the same key
            return;
        }
        // The direction still matches what was counted, because clientOf() applied pending key
        // changes before this call.
        --client.count[r->incoming()];
        client.inFlight -= r->countsInFlight();
        if (r->messageId_) {
            auto it = client.index.find(keyOf(r->incoming(), *r->messageId_));
            if (it != client.index.end() && it->second == r) client.index.erase(it);
        }
    }

    void load(const std::string& clientId, Client& client) {
        if (!db) return;
        sqlite3_stmt* stmt = nullptr;
        const char* sql = "SELECT rowid, incomingFlag, retainedFlag, commandType, qosLevel, "
                          "messageId, topic, data, deadline FROM MQTTFlow WHERE clientId = ?";
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return;
        sqlite3_bind_text(stmt, 1, clientId.data(), static_cast<int>(clientId.size()),
                          SQLITE_TRANSIENT);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            // The fields are set directly and not through the setters, so loading marks nothing as
            // changed.
            auto r = std::make_shared<Record>(guard);
            r->rowid = sqlite3_column_int64(stmt, 0);
            r->clientId_ = clientId;
            // The column functions return 0 for NULL, so the type is tested first to keep an unset
            // field apart from a stored 0.
            auto isNull = [&](int col) { return sqlite3_column_type(stmt, col) == SQLITE_NULL; };
            if (!isNull(1)) r->incomingFlag_ = sqlite3_column_int(stmt, 1) != 0;
            if (!isNull(2)) r->retainedFlag_ = sqlite3_column_int(stmt, 2) != 0;
            if (!isNull(3))
                r->commandType_ = static_cast<std::uint64_t>(sqlite3_column_int64(stmt, 3));
            if (!isNull(4)) r->qosLevel_ = static_cast<std::uint8_t>(sqlite3_column_int(stmt, 4));
            if (!isNull(5)) r->messageId_ = static_cast<std::uint16_t>(sqlite3_column_int(stmt, 5));
            // The length comes from SQLite and not from a terminator, so a topic containing a zero
            // byte is read whole.
            if (!isNull(6))
                r->topic_ = std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 6)),
                                        static_cast<std::size_t>(sqlite3_column_bytes(stmt, 6)));
            if (!isNull(7)) {
                auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 7));
                r->data_ = qx::Data(p, p + sqlite3_column_bytes(stmt, 7));
            }
            if (!isNull(8)) r->deadline_ = qx::Date(sqlite3_column_double(stmt, 8));
            client.list.push_back(std::move(r));
        }
        sqlite3_finalize(stmt);
        // The rows went straight into the list, so the counts, the index and the inFlight pointers
        // are all built here.
        reindex(client);
    }

    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. An unset field is stored as
    // NULL, which load() turns back into an unset one.
    static void bindOptional(sqlite3_stmt* s, int i, const std::optional<std::string>& v) {
        if (v)
            sqlite3_bind_text(s, i, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(s, i);
    }
    // The column type is signed, so a 64-bit command type is cast here and cast back in load().
    template <class T> static void bindInt(sqlite3_stmt* s, int i, const std::optional<T>& v) {
        if (v)
            sqlite3_bind_int64(s, i, static_cast<sqlite3_int64>(*v));
        else
            sqlite3_bind_null(s, i);
    }

    // Inserts a record that has no row id and updates one that has. Both statements name the nine
    // columns in the same order, so one run of binds serves both, and a new column must be added
    // to both alike; only the UPDATE has a tenth parameter. False makes save() roll back.
    bool write(Record& r) {
        const char* sql =
            r.rowid
                ? "UPDATE MQTTFlow SET clientId = ?, incomingFlag = ?, retainedFlag = ?, "
                  "commandType = ?, qosLevel = ?, messageId = ?, topic = ?, data = ?, "
                  "deadline = ? WHERE rowid = ?"
                : "INSERT INTO MQTTFlow (clientId, incomingFlag, retainedFlag, commandType, "
                  "qosLevel, messageId, topic, data, deadline) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) return false;
        bindOptional(s, 1, r.clientId_);
        bindInt(s, 2, r.incomingFlag_);
        bindInt(s, 3, r.retainedFlag_);
        bindInt(s, 4, r.commandType_);
        bindInt(s, 5, r.qosLevel_);
        bindInt(s, 6, r.messageId_);
        bindOptional(s, 7, r.topic_);
        if (r.data_)
            sqlite3_bind_blob(s, 8, r.data_->data(), static_cast<int>(r.data_->size()),
                              SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(s, 8);
        if (r.deadline_)
            sqlite3_bind_double(s, 9, r.deadline_->timeIntervalSince1970());
        else
            sqlite3_bind_null(s, 9);
        if (r.rowid) sqlite3_bind_int64(s, 10, r.rowid);
        bool ok = sqlite3_step(s) == SQLITE_DONE;
        sqlite3_finalize(s);
        if (ok && !r.rowid) {
            r.rowid = sqlite3_last_insert_rowid(db);
        } else if (ok && sqlite3_changes(db) == 0) {
            // The row is gone (removed by another writer of the file): write the flow anew.
            r.rowid = 0;
            // Goes one level deep at most: with rowid 0 the second call takes the INSERT path,
            // which does not reach this branch.
            return write(r);
        }
        return ok;
    }

    // Deleting a row that is already gone also ends in SQLITE_DONE, so a deletion can be repeated
    // after a rollback.
    bool remove(const Record& r) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "DELETE FROM MQTTFlow WHERE rowid = ?", -1, &s, nullptr) !=
            SQLITE_OK)
            return false;
        sqlite3_bind_int64(s, 1, r.rowid);
        bool ok = sqlite3_step(s) == SQLITE_DONE;
        sqlite3_finalize(s);
        return ok;
    }

    // Writes every change in one transaction; a failure leaves the changes pending. In memory
    // there is nothing to write: the marks are dropped without visiting the records.
    void save() {
        if (!guard->changed) return;
        if (!db) {
            removed.clear();
            guard->changed = false;
            return;
        }
        // Without a transaction nothing has been touched, and the marks stay for the next sync.
        if (!exec("BEGIN")) return;
        bool ok = true;
        std::vector<Record*> inserted; // their row ids go with a rollback
        // Deleted flows that never reached the file have no row id and need no statement. Once ok
        // is false, the remaining deletions and writes are skipped.
        for (auto& r : removed)
            if (r->rowid) ok = ok && remove(*r);
        for (auto& [id, client] : clients)
            for (auto& r : client.list) {
                if (!ok || !r->dirty) continue;
                // A changed row id shows that write() inserted a row and did not just update one.
                auto before = r->rowid;
                ok = write(*r);
                if (ok && r->rowid != before) inserted.push_back(r.get());
            }
        // COMMIT is tried only if every statement succeeded. On the failure path removed, the
        // dirty flags and changed keep their values, so the next sync repeats the whole set.
        if (!ok || !exec("COMMIT")) {
            exec("ROLLBACK");
            // The rolled-back rows do not exist: those records are inserted again next time
            // rather than updating rows that SQLite may hand to other records.
            for (auto* r : inserted)
                r->rowid = 0;
            return;
        }
        removed.clear();
        for (auto& [id, client] : clients)
            for (auto& r : client.list)
                r->dirty = false;
        guard->changed = false;
        // storeMessageForClientId() compares this figure with maxSize, so the limit acts on the
        // size after the last commit and not on pending flows.
        measure();
    }
};

MQTTCoreDataPersistence::MQTTCoreDataPersistence() {
    persistent = false;
    // 64 MiB, or 67108864 bytes. It limits the measured file, so it does not act in memory, where
    // that size stays 0.
    maxSize = 64ull * 1024 * 1024;
    maxMessages = 1024;
    maxWindowSize = 16;
}

MQTTCoreDataPersistence::~MQTTCoreDataPersistence() = default;

std::string MQTTCoreDataPersistence::storePath() {
    return qx::Paths::documentsDirectory() + "/MQTTLink";
}

const std::shared_ptr<MQTTCoreDataPersistence::Context>& MQTTCoreDataPersistence::context() {
    if (!context_) {
        context_ = std::make_shared<Context>();
        // Copied once, when the first operation creates the context; setting persistent later does
        // not affect a store already in use.
        context_->persistent = persistent;
        context_->open();
    }
    return context_;
}

std::uint64_t MQTTCoreDataPersistence::fileSize() const {
    // Reports 0 before the first operation, because a const method cannot create the context.
    if (!context_) return 0;
    std::lock_guard guard(context_->lock);
    return context_->fileSize;
}

std::vector<MQTTFlowPtr> MQTTCoreDataPersistence::allFlowsforClientId(const std::string& clientId,
                                                                      bool incomingFlag) {
    const auto& ctx = context();
    std::lock_guard guard(ctx->lock);
    auto& client = ctx->clientOf(clientId);
    std::vector<RecordPtr> matching;
    // clientOf() has just brought the count up to date, so the vector need not grow in the loop.
    matching.reserve(client.count[incomingFlag]);
    for (const auto& r : client.list)
        if (r->incoming() == incomingFlag) matching.push_back(r);
    // Stable, so equal deadlines keep their list order: A 30, B 10, C 10 comes out as B, C, A. A
    // flow without a deadline sorts as a default Date.
    std::stable_sort(matching.begin(), matching.end(), [](const auto& a, const auto& b) {
        return a->deadline_.value_or(qx::Date()) < b->deadline_.value_or(qx::Date());
    });
    return {std::make_move_iterator(matching.begin()), std::make_move_iterator(matching.end())};
}

std::uint64_t MQTTCoreDataPersistence::windowSize(const std::string& clientId) {
    const auto& ctx = context();
    std::lock_guard guard(ctx->lock);
    return ctx->clientOf(clientId).inFlight;
}

std::uint64_t MQTTCoreDataPersistence::flowCount(const std::string& clientId, bool incomingFlag) {
    const auto& ctx = context();
    std::lock_guard guard(ctx->lock);
    return ctx->clientOf(clientId).count[incomingFlag];
}

MQTTFlowPtr MQTTCoreDataPersistence::nextQueuedFlowforClientId(const std::string& clientId) {
    const auto& ctx = context();
    std::lock_guard guard(ctx->lock);
    // The earliest deadline, the earlier-stored one among equals: first in the listing order.
    auto& client = ctx->clientOf(clientId);
    RecordPtr next;
    // count[0] holds all outgoing flows: with 5 stored and 5 in flight the scan is skipped, with 3
    // in flight two are waiting.
    if (client.count[0] == client.inFlight) return next; // none queued
    for (const auto& r : client.list) {
        if (r->incoming() || r->commandType_.value_or(0) != 0) continue;
        if (!next || r->deadline_.value_or(qx::Date()) < next->deadline_.value_or(qx::Date()))
            next = r;
    }
    return next;
}

MQTTFlowPtr MQTTCoreDataPersistence::flowforClientId(const std::string& clientId, bool incomingFlag,
                                                     std::uint16_t messageId) {
    const auto& ctx = context();
    std::lock_guard guard(ctx->lock);
    auto& client = ctx->clientOf(clientId);
    return ctx->find(client, incomingFlag, messageId);
}

MQTTFlowPtr MQTTCoreDataPersistence::createFlowforClientId(const std::string& clientId,
                                                           bool incomingFlag,
                                                           std::uint16_t messageId) {
    const auto& ctx = context();
    std::lock_guard guard(ctx->lock);
    if (auto existing = flowforClientId(clientId, incomingFlag, messageId)) return existing;
    auto r = std::make_shared<Record>(ctx->guard);
    // Direct assignment avoids the key setters, which would raise keysChanged and have every
    // loaded client reindexed for each new flow. The marks they would leave are therefore set by
    // hand, and add() does the indexing.
    r->clientId_ = clientId;
    r->incomingFlag_ = incomingFlag;
    r->messageId_ = messageId;
    r->dirty = true;
    ctx->guard->changed = true;
    ctx->add(ctx->clientOf(clientId), r);
    return r;
}

MQTTFlowPtr MQTTCoreDataPersistence::storeMessageForClientId(
    const std::string& clientId, const std::string& topic, const qx::Data& data, bool retainFlag,
    std::uint8_t qos, std::uint16_t msgId, bool incomingFlag, std::uint8_t commandType,
    qx::Date deadline) {
    const auto& ctx = context();
    std::lock_guard guard(ctx->lock);
    // Both limits come before the lookup, so they also refuse a message whose key is already
    // stored. Null tells the caller that nothing was stored.
    if (ctx->clientOf(clientId).count[incomingFlag] > maxMessages) return nullptr;
    if (ctx->fileSize > maxSize) return nullptr;
    auto flow = createFlowforClientId(clientId, incomingFlag, msgId);
    fillStoredMessage(flow, topic, data, retainFlag, qos, commandType, deadline);
    return flow;
}

void MQTTCoreDataPersistence::deleteFlow(const MQTTFlowPtr& flow) {
    auto record = std::dynamic_pointer_cast<Record>(flow);
    // Null, or a flow of another class, is ignored without a sync.
    if (!record) return;
    const auto& ctx = context();
    {
        std::lock_guard guard(ctx->lock);
        if (!record->deleted && record->clientId_) {
            ctx->erase(ctx->clientOf(*record->clientId_), record);
            record->deleted = true;
            // Keeps the record for its row id, which save() needs for the DELETE.
            ctx->removed.push_back(record);
            ctx->guard->changed = true;
        }
    }
    // Runs even if the flow had been deleted before, and writes any other pending changes along
    // with it.
    sync();
}

void MQTTCoreDataPersistence::deleteAllFlowsForClientId(const std::string& clientId) {
    const auto& ctx = context();
    {
        std::lock_guard guard(ctx->lock);
        // Looking the client up loads its rows first; without their row ids save() would have
        // nothing to delete by.
        auto& client = ctx->clientOf(clientId);
        for (auto& r : client.list) {
            r->deleted = true;
            // Flows still held by callers must not adjust a count that is about to be reset.
            r->inFlight = nullptr;
            ctx->removed.push_back(r);
        }
        if (!client.list.empty()) ctx->guard->changed = true;
        client.list.clear();
        // With the list empty, this resets the index, both direction counts and the window count.
        Context::reindex(client);
    }
    sync();
}

void MQTTCoreDataPersistence::sync() {
    const auto& ctx = context();
    std::lock_guard guard(ctx->lock);
    ctx->save();
}
