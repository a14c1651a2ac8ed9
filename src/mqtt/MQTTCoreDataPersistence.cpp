#include "MQTTCoreDataPersistence.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace {

struct Record {
    std::int64_t rowid = 0; // 0 until written
    std::optional<std::string> clientId;
    std::optional<bool> incomingFlag;
    std::optional<bool> retainedFlag;
    std::optional<std::uint64_t> commandType;
    std::optional<std::uint8_t> qosLevel;
    std::optional<std::uint16_t> messageId;
    std::optional<std::string> topic;
    std::optional<qx::Data> data;
    std::optional<qx::Date> deadline;
    bool dirty = false;
    bool deleted = false;
};

} // namespace

// The store's records and its file, guarded by one re-entrant lock (the records are shared
// with the flow wrappers handed out).
struct MQTTCoreDataPersistence::Context {
    std::recursive_mutex lock;
    bool persistent = false;
    sqlite3* db = nullptr;
    std::uint64_t fileSize = 0;
    std::unordered_map<std::string, std::vector<std::shared_ptr<Record>>> clients;
    std::vector<std::shared_ptr<Record>> removed; // deleted records still in the file
    bool changed = false;

    ~Context() {
        if (db) sqlite3_close(db);
    }

    void open() {
        if (!persistent) return;
        qx::Paths::createDirectories(qx::Paths::documentsDirectory());
        if (sqlite3_open(storePath().c_str(), &db) != SQLITE_OK) {
            qx::Log::format("MQTT flow store cannot be opened: %s", sqlite3_errmsg(db));
            sqlite3_close(db);
            db = nullptr;
            return; // flows then live in memory only
        }
        sqlite3_busy_timeout(db, 2000);
        exec("CREATE TABLE IF NOT EXISTS MQTTFlow (clientId TEXT, incomingFlag INTEGER, "
             "retainedFlag INTEGER, commandType INTEGER, qosLevel INTEGER, messageId INTEGER, "
             "topic TEXT, data BLOB, deadline REAL)");
        exec("CREATE INDEX IF NOT EXISTS MQTTFlowClient ON MQTTFlow (clientId)");
        // Statistics and compaction when the store opens.
        exec("ANALYZE");
        exec("VACUUM");
        measure();
    }

    bool exec(const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
        qx::Log::format("MQTT flow store: %s", message ? message : "error");
        sqlite3_free(message);
        return false;
    }

    void measure() {
        fileSize = 0;
        if (!persistent) return;
        struct stat st {};
        if (::stat(storePath().c_str(), &st) == 0)
            fileSize = static_cast<std::uint64_t>(st.st_size);
    }

    std::vector<std::shared_ptr<Record>>& recordsOf(const std::string& clientId) {
        auto it = clients.find(clientId);
        if (it != clients.end()) return it->second;
        auto& list = clients[clientId];
        if (!db) return list;
        sqlite3_stmt* stmt = nullptr;
        const char* sql = "SELECT rowid, incomingFlag, retainedFlag, commandType, qosLevel, "
                          "messageId, topic, data, deadline FROM MQTTFlow WHERE clientId = ?";
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return list;
        sqlite3_bind_text(stmt, 1, clientId.data(), static_cast<int>(clientId.size()),
                          SQLITE_TRANSIENT);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            auto r = std::make_shared<Record>();
            r->rowid = sqlite3_column_int64(stmt, 0);
            r->clientId = clientId;
            auto isNull = [&](int col) { return sqlite3_column_type(stmt, col) == SQLITE_NULL; };
            if (!isNull(1)) r->incomingFlag = sqlite3_column_int(stmt, 1) != 0;
            if (!isNull(2)) r->retainedFlag = sqlite3_column_int(stmt, 2) != 0;
            if (!isNull(3))
                r->commandType = static_cast<std::uint64_t>(sqlite3_column_int64(stmt, 3));
            if (!isNull(4)) r->qosLevel = static_cast<std::uint8_t>(sqlite3_column_int(stmt, 4));
            if (!isNull(5)) r->messageId = static_cast<std::uint16_t>(sqlite3_column_int(stmt, 5));
            if (!isNull(6))
                r->topic = std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 6)),
                                       static_cast<std::size_t>(sqlite3_column_bytes(stmt, 6)));
            if (!isNull(7)) {
                auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 7));
                r->data = qx::Data(p, p + sqlite3_column_bytes(stmt, 7));
            }
            if (!isNull(8)) r->deadline = qx::Date(sqlite3_column_double(stmt, 8));
            list.push_back(std::move(r));
        }
        sqlite3_finalize(stmt);
        return list;
    }

    static void bindOptional(sqlite3_stmt* s, int i, const std::optional<std::string>& v) {
        if (v)
            sqlite3_bind_text(s, i, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(s, i);
    }
    template <class T> static void bindInt(sqlite3_stmt* s, int i, const std::optional<T>& v) {
        if (v)
            sqlite3_bind_int64(s, i, static_cast<sqlite3_int64>(*v));
        else
            sqlite3_bind_null(s, i);
    }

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
        bindOptional(s, 1, r.clientId);
        bindInt(s, 2, r.incomingFlag);
        bindInt(s, 3, r.retainedFlag);
        bindInt(s, 4, r.commandType);
        bindInt(s, 5, r.qosLevel);
        bindInt(s, 6, r.messageId);
        bindOptional(s, 7, r.topic);
        if (r.data)
            sqlite3_bind_blob(s, 8, r.data->data(), static_cast<int>(r.data->size()),
                              SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(s, 8);
        if (r.deadline)
            sqlite3_bind_double(s, 9, r.deadline->timeIntervalSince1970());
        else
            sqlite3_bind_null(s, 9);
        if (r.rowid) sqlite3_bind_int64(s, 10, r.rowid);
        bool ok = sqlite3_step(s) == SQLITE_DONE;
        sqlite3_finalize(s);
        if (ok && !r.rowid) r.rowid = sqlite3_last_insert_rowid(db);
        return ok;
    }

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

    // Writes every change in one transaction; a failure leaves the changes pending.
    void save() {
        if (!changed) return;
        if (!db) {
            for (auto& [id, list] : clients)
                for (auto& r : list)
                    r->dirty = false;
            removed.clear();
            changed = false;
            return;
        }
        if (!exec("BEGIN")) return;
        bool ok = true;
        for (auto& r : removed)
            if (r->rowid) ok = ok && remove(*r);
        for (auto& [id, list] : clients)
            for (auto& r : list)
                if (r->dirty) ok = ok && write(*r);
        if (!ok || !exec("COMMIT")) {
            exec("ROLLBACK");
            return;
        }
        removed.clear();
        for (auto& [id, list] : clients)
            for (auto& r : list)
                r->dirty = false;
        changed = false;
        measure();
    }
};

namespace {

// A flow wrapper over one record of the store; fields are read and written under the store's
// lock, and a write marks the record for the next sync.
class MQTTCoreDataFlow : public MQTTFlow {
public:
    MQTTCoreDataFlow(std::shared_ptr<MQTTCoreDataPersistence::Context> context,
                     std::shared_ptr<Record> record)
        : context_(std::move(context)), record_(std::move(record)) {}

    const std::shared_ptr<Record>& record() const { return record_; }

#define QX_FLOW_FIELD(Type, getter, setter)                                                        \
    std::optional<Type> getter() const override {                                                  \
        std::lock_guard guard(context_->lock);                                                     \
        return record_->getter;                                                                    \
    }                                                                                              \
    void setter(std::optional<Type> v) override {                                                  \
        std::lock_guard guard(context_->lock);                                                     \
        record_->getter = std::move(v);                                                            \
        record_->dirty = true;                                                                     \
        context_->changed = true;                                                                  \
    }
    QX_FLOW_FIELD(std::string, clientId, setClientId)
    QX_FLOW_FIELD(bool, incomingFlag, setIncomingFlag)
    QX_FLOW_FIELD(bool, retainedFlag, setRetainedFlag)
    QX_FLOW_FIELD(std::uint64_t, commandType, setCommandType)
    QX_FLOW_FIELD(std::uint8_t, qosLevel, setQosLevel)
    QX_FLOW_FIELD(std::uint16_t, messageId, setMessageId)
    QX_FLOW_FIELD(std::string, topic, setTopic)
    QX_FLOW_FIELD(qx::Data, data, setData)
    QX_FLOW_FIELD(qx::Date, deadline, setDeadline)
#undef QX_FLOW_FIELD

private:
    std::shared_ptr<MQTTCoreDataPersistence::Context> context_;
    std::shared_ptr<Record> record_;
};

} // namespace

MQTTCoreDataPersistence::MQTTCoreDataPersistence() {
    persistent = false;
    maxSize = 64ull * 1024 * 1024;
    maxMessages = 1024;
    maxWindowSize = 16;
}

MQTTCoreDataPersistence::~MQTTCoreDataPersistence() = default;

std::string MQTTCoreDataPersistence::storePath() {
    return qx::Paths::documentsDirectory() + "/MQTTLink";
}

std::shared_ptr<MQTTCoreDataPersistence::Context> MQTTCoreDataPersistence::context() {
    if (!context_) {
        context_ = std::make_shared<Context>();
        context_->persistent = persistent;
        context_->open();
    }
    return context_;
}

std::uint64_t MQTTCoreDataPersistence::fileSize() const {
    if (!context_) return 0;
    std::lock_guard guard(context_->lock);
    return context_->fileSize;
}

std::vector<MQTTFlowPtr> MQTTCoreDataPersistence::allFlowsforClientId(const std::string& clientId,
                                                                      bool incomingFlag) {
    auto ctx = context();
    std::lock_guard guard(ctx->lock);
    std::vector<std::shared_ptr<Record>> matching;
    for (const auto& r : ctx->recordsOf(clientId))
        if (r->incomingFlag.value_or(false) == incomingFlag) matching.push_back(r);
    std::stable_sort(matching.begin(), matching.end(), [](const auto& a, const auto& b) {
        return a->deadline.value_or(qx::Date()) < b->deadline.value_or(qx::Date());
    });
    std::vector<MQTTFlowPtr> out;
    out.reserve(matching.size());
    for (auto& r : matching)
        out.push_back(std::make_shared<MQTTCoreDataFlow>(ctx, std::move(r)));
    return out;
}

MQTTFlowPtr MQTTCoreDataPersistence::flowforClientId(const std::string& clientId, bool incomingFlag,
                                                     std::uint16_t messageId) {
    auto ctx = context();
    std::lock_guard guard(ctx->lock);
    std::shared_ptr<Record> found;
    for (const auto& r : ctx->recordsOf(clientId))
        if (r->incomingFlag.value_or(false) == incomingFlag && r->messageId == messageId) found = r;
    return found ? std::make_shared<MQTTCoreDataFlow>(ctx, found) : nullptr;
}

MQTTFlowPtr MQTTCoreDataPersistence::createFlowforClientId(const std::string& clientId,
                                                           bool incomingFlag,
                                                           std::uint16_t messageId) {
    auto ctx = context();
    std::lock_guard guard(ctx->lock);
    if (auto existing = flowforClientId(clientId, incomingFlag, messageId)) return existing;
    auto r = std::make_shared<Record>();
    r->clientId = clientId;
    r->incomingFlag = incomingFlag;
    r->messageId = messageId;
    r->dirty = true;
    ctx->changed = true;
    ctx->recordsOf(clientId).push_back(r);
    return std::make_shared<MQTTCoreDataFlow>(ctx, r);
}

MQTTFlowPtr MQTTCoreDataPersistence::storeMessageForClientId(
    const std::string& clientId, const std::string& topic, const qx::Data& data, bool retainFlag,
    std::uint8_t qos, std::uint16_t msgId, bool incomingFlag, std::uint8_t commandType,
    qx::Date deadline) {
    auto ctx = context();
    std::lock_guard guard(ctx->lock);
    std::size_t count = 0;
    for (const auto& r : ctx->recordsOf(clientId))
        if (r->incomingFlag.value_or(false) == incomingFlag) ++count;
    if (count > maxMessages) return nullptr;
    if (ctx->fileSize > maxSize) return nullptr;
    auto flow = createFlowforClientId(clientId, incomingFlag, msgId);
    flow->setTopic(topic);
    flow->setData(data);
    flow->setRetainedFlag(retainFlag);
    flow->setQosLevel(qos);
    flow->setCommandType(commandType);
    flow->setDeadline(deadline);
    return flow;
}

void MQTTCoreDataPersistence::deleteFlow(const MQTTFlowPtr& flow) {
    auto* wrapper = dynamic_cast<MQTTCoreDataFlow*>(flow.get());
    if (!wrapper) return;
    auto ctx = context();
    {
        std::lock_guard guard(ctx->lock);
        const auto& record = wrapper->record();
        if (!record->deleted && record->clientId) {
            auto& list = ctx->recordsOf(*record->clientId);
            list.erase(std::remove(list.begin(), list.end(), record), list.end());
            record->deleted = true;
            ctx->removed.push_back(record);
            ctx->changed = true;
        }
    }
    sync();
}

void MQTTCoreDataPersistence::deleteAllFlowsForClientId(const std::string& clientId) {
    auto ctx = context();
    {
        std::lock_guard guard(ctx->lock);
        auto& list = ctx->recordsOf(clientId);
        for (auto& r : list) {
            r->deleted = true;
            ctx->removed.push_back(r);
        }
        if (!list.empty()) ctx->changed = true;
        list.clear();
    }
    sync();
}

void MQTTCoreDataPersistence::sync() {
    auto ctx = context();
    std::lock_guard guard(ctx->lock);
    ctx->save();
}
