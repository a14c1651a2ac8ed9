#include "storage/sql/SQLDatabase.h"

#include "platform/foundation/Log.h"
#include "storage/sql/SQLResultSet.h"
#include "storage/sql/SQLStatement.h"

#include <sqlite3.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <random>

const char* const SQLDBUserVersion = "2.7.8";

namespace {

constexpr int kBindCountErrorCode = SQLITE_RANGE;
constexpr const char* kBindCountMessage =
    "Error: the bind count is not correct for the # of variables (executeQuery)";

double monotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::uint32_t computeVersion(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    while (parts.size() < 3)
        parts.push_back("0");
    std::uint32_t packed = 0;
    for (int i = 0; i < 3; ++i) {
        long component = std::strtol(parts[i].c_str(), nullptr, 10);
        if (component > 15) {
            qx::Log::write("SQLDBVersion is invalid: Please use SQLDBUserVersion instead.");
            component = 15;
        }
        if (component < 0) component = 0;
        packed = (packed << 4) | static_cast<std::uint32_t>(component);
    }
    return packed;
}

std::string pointerDescription(const char* className, const void* p) {
    char text[96];
    std::snprintf(text, sizeof text, "<%s: %p>", className, p);
    return text;
}

bool isUnreservedURLByte(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

} // namespace

std::uint32_t SQLDBVersion() {
    static const std::uint32_t version = computeVersion(SQLDBUserVersion);
    return version;
}

// --- creation

SQLDatabase::SQLDatabase(std::optional<std::string> path) : databasePath_(std::move(path)) {
    assert(sqlite3_threadsafe() && "sqlite3_threadsafe()");
}

SQLDatabase::~SQLDatabase() {
    close();
}

std::shared_ptr<SQLDatabase> SQLDatabase::databaseWithPath(std::optional<std::string> path) {
    return std::make_shared<SQLDatabase>(std::move(path));
}

std::shared_ptr<SQLDatabase> SQLDatabase::databaseWithURL(const std::string& url) {
    std::string_view rest = url;
    if (rest.starts_with("file://")) rest.remove_prefix(7);
    if (rest.starts_with("localhost/")) rest.remove_prefix(9);
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size()) {
            if (std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
                path.push_back(
                    static_cast<char>(std::stoi(std::string(rest.substr(i + 1, 2)), nullptr, 16)));
                i += 2;
                continue;
            }
        }
        path.push_back(rest[i]);
    }
    return databaseWithPath(std::move(path));
}

std::string SQLDatabase::sqliteLibVersion() {
    return sqlite3_libversion();
}

bool SQLDatabase::isSQLiteThreadSafe() {
    return sqlite3_threadsafe() != 0;
}

std::string SQLDatabase::description() const {
    return pointerDescription("SQLDatabase", this);
}

std::optional<std::string> SQLDatabase::databaseURL() const {
    if (!databasePath_) return std::nullopt;
    std::string url = "file://";
    for (unsigned char c : *databasePath_) {
        if (isUnreservedURLByte(c)) {
            url.push_back(static_cast<char>(c));
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            url += escaped;
        }
    }
    return url;
}

// --- opening and closing

bool SQLDatabase::open() {
    return openWith(0, nullptr, false);
}

bool SQLDatabase::openWithFlags(int flags, const std::optional<std::string>& vfs) {
    return openWith(flags, vfs ? vfs->c_str() : nullptr, true);
}

bool SQLDatabase::openWith(int flags, const char* vfs, bool useV2) {
    if (isOpen_) return true;
    if (db_) close();
    const char* name = databasePath_ ? databasePath_->c_str() : ":memory:";
    sqlite3* handle = nullptr;
    int rc = useV2 ? sqlite3_open_v2(name, &handle, flags, vfs) : sqlite3_open(name, &handle);
    if (rc != SQLITE_OK) {
        qx::Log::format("error opening!: %d", rc);
        rememberDetachedError(rc, handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
        // A failed open may still hand back a handle; nothing was prepared on it, so it closes.
        if (handle) sqlite3_close(handle);
        return false;
    }
    db_ = handle;
    rememberDetachedError(SQLITE_OK, {});
    if (maxBusyRetryTimeInterval_ > 0) installBusyHandler();
    isOpen_ = true;
    return true;
}

void SQLDatabase::rememberDetachedError(int code, std::string message) {
    detachedErrorCode_ = code;
    detachedErrorMessage_ = std::move(message);
}

bool SQLDatabase::close() {
    // Detaching the open result sets drops their references to this object; keep it alive.
    auto keepAlive = weak_from_this().lock();
    clearCachedStatements();
    closeOpenResultSets();
    if (!db_) return true;

    int rc = sqlite3_close(db_);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        bool finalized = false;
        while (sqlite3_stmt* leaked = sqlite3_next_stmt(db_, nullptr)) {
            qx::Log::write("Closing leaked statement");
            sqlite3_finalize(leaked);
            finalized = true;
        }
        if (finalized) rc = sqlite3_close(db_);
    }
    bool closed = rc == SQLITE_OK;
    if (!closed) {
        qx::Log::format("error closing!: %d", rc);
        rememberDetachedError(rc, sqlite3_errmsg(db_));
        // Something outside this object still holds the connection (a backup, a blob handle):
        // let SQLite close it once that lets go, so the connection is never leaked.
        sqlite3_close_v2(db_);
    } else {
        rememberDetachedError(SQLITE_OK, {});
    }
    db_ = nullptr;
    isOpen_ = false;
    return closed;
}

bool SQLDatabase::goodConnection() {
    if (!isOpen_) return false;
    auto rs = executeQuery("select name from sqlite_master where type='table'");
    if (!rs) return false;
    rs->close();
    return true;
}

bool SQLDatabase::interrupt() {
    if (!db_) return false;
    sqlite3_interrupt(db_);
    return true;
}

int SQLDatabase::limitFor(int type, int value) {
    // SQLite does not check for a missing connection here.
    return db_ ? sqlite3_limit(db_, type, value) : -1;
}

bool SQLDatabase::databaseExists() {
    if (!isOpen_) {
        qx::Log::format("The SQLDatabase %s is not open.", description().c_str());
        return false;
    }
    return true;
}

void SQLDatabase::warnInUse() {
    qx::Log::format("The SQLDatabase %s is currently in use.", description().c_str());
}

// --- busy waiting

int SQLDatabase::busyHandler(void* context, int count) {
    auto* self = static_cast<SQLDatabase*>(context);
    if (count == 0) {
        self->startBusyRetryTime_ = monotonicSeconds();
        return 1;
    }
    double elapsed = monotonicSeconds() - self->startBusyRetryTime_;
    if (elapsed >= self->maxBusyRetryTimeInterval_) return 0;

    thread_local std::minstd_rand random{std::random_device{}()};
    int requested = 50 + static_cast<int>(random() % 50);
    int actual = sqlite3_sleep(requested);
    if (actual != requested) {
        qx::Log::format("WARNING: Requested sleep of %i milliseconds, but SQLite returned %i. "
                        "Maybe SQLite wasn't built with HAVE_USLEEP=1?",
                        requested, actual);
    }
    return 1;
}

void SQLDatabase::installBusyHandler() {
    sqlite3_busy_handler(db_, &SQLDatabase::busyHandler, this);
}

void SQLDatabase::setMaxBusyRetryTimeInterval(double seconds) {
    maxBusyRetryTimeInterval_ = seconds;
    if (!db_) return;
    if (seconds > 0)
        installBusyHandler();
    else
        sqlite3_busy_handler(db_, nullptr, nullptr);
}

int SQLDatabase::busyRetryTimeout() {
    qx::Log::write("busyRetryTimeout");
    qx::Log::write("SQLDB: busyRetryTimeout no longer works, please use maxBusyRetryTimeInterval");
    return -1;
}

void SQLDatabase::setBusyRetryTimeout(int) {
    qx::Log::write("setBusyRetryTimeout");
    qx::Log::write(
        "SQLDB: setBusyRetryTimeout does nothing, please use setMaxBusyRetryTimeInterval:");
}

// --- counts

std::int64_t SQLDatabase::lastInsertRowId() {
    if (isExecutingStatement_) {
        warnInUse();
        return 0;
    }
    isExecutingStatement_ = true;
    std::int64_t rowId = db_ ? sqlite3_last_insert_rowid(db_) : 0;
    isExecutingStatement_ = false;
    return rowId;
}

int SQLDatabase::changes() {
    if (isExecutingStatement_) {
        warnInUse();
        return 0;
    }
    isExecutingStatement_ = true;
    int count = db_ ? sqlite3_changes(db_) : 0;
    isExecutingStatement_ = false;
    return count;
}

// --- errors

std::string SQLDatabase::lastErrorMessage() const {
    if (pendingErrorCode_) return pendingErrorMessage_;
    if (!db_) return detachedErrorCode_ ? detachedErrorMessage_ : sqlite3_errstr(SQLITE_OK);
    return sqlite3_errmsg(db_);
}

int SQLDatabase::lastErrorCode() const {
    if (pendingErrorCode_) return pendingErrorCode_;
    return db_ ? sqlite3_errcode(db_) : detachedErrorCode_;
}

int SQLDatabase::lastExtendedErrorCode() const {
    if (pendingErrorCode_) return pendingErrorCode_;
    return db_ ? sqlite3_extended_errcode(db_) : detachedErrorCode_;
}

bool SQLDatabase::hadError() const {
    int code = lastErrorCode();
    return code > SQLITE_OK && code < SQLITE_ROW;
}

qx::Error SQLDatabase::lastError() const {
    return errorWithMessage(lastErrorMessage());
}

qx::Error SQLDatabase::errorWithMessage(const std::string& message) const {
    return qx::Error::withDescription("SQLDatabase", lastErrorCode(), message);
}

// --- dates

std::shared_ptr<qx::DateFormatter> SQLDatabase::storeableDateFormat(const std::string& format) {
    return std::make_shared<qx::DateFormatter>(format, "en_US", "GMT");
}

std::optional<qx::Date> SQLDatabase::dateFromString(const std::string& text) const {
    if (!dateFormat_) return std::nullopt;
    return dateFormat_->dateFromString(text);
}

std::optional<std::string> SQLDatabase::stringFromDate(qx::Date date) const {
    if (!dateFormat_) return std::nullopt;
    return dateFormat_->stringFromDate(date);
}

// --- statement cache

void SQLDatabase::setShouldCacheStatements(bool value) {
    shouldCacheStatements_ = value;
    if (!value) cachedStatements_.clear();
}

std::shared_ptr<SQLStatement> SQLDatabase::cachedStatementForQuery(std::string_view query) {
    auto it = cachedStatements_.find(query);
    if (it == cachedStatements_.end()) return nullptr;
    for (auto& statement : it->second)
        if (!statement->inUse() && statement->statement()) return statement;
    return nullptr;
}

void SQLDatabase::setCachedStatement(const std::shared_ptr<SQLStatement>& statement,
                                     std::optional<std::string_view> query) {
    if (!query) {
        qx::Log::write("API misuse, -[SQLDatabase setCachedStatement:forQuery:] query must not "
                       "be nil");
        return;
    }
    statement->setQuery(std::string(*query));
    auto it = cachedStatements_.find(*query);
    if (it == cachedStatements_.end())
        it = cachedStatements_.emplace(std::string(*query), StatementList{}).first;
    it->second.push_back(statement);
}

void SQLDatabase::clearCachedStatements() {
    for (auto& [query, statements] : cachedStatements_)
        for (auto& statement : statements)
            statement->close();
    cachedStatements_.clear();
}

void SQLDatabase::forgetCachedStatement(const std::shared_ptr<SQLStatement>& statement) {
    auto it = cachedStatements_.find(statement->query());
    if (it == cachedStatements_.end()) return;
    std::erase(it->second, statement);
    if (it->second.empty()) cachedStatements_.erase(it);
}

// --- result-set registry

void SQLDatabase::resultSetDidClose(SQLResultSet* resultSet) {
    auto it = std::find(openResultSets_.begin(), openResultSets_.end(), resultSet);
    if (it == openResultSets_.end()) return;
    *it = openResultSets_.back();
    openResultSets_.pop_back();
}

void SQLDatabase::closeOpenResultSets() {
    auto keepAlive = weak_from_this().lock();
    auto open = std::move(openResultSets_);
    openResultSets_.clear();
    for (SQLResultSet* resultSet : open) {
        resultSet->setParentDB(nullptr);
        resultSet->close();
    }
}

// --- core query and update

namespace {
// Whether the text after a prepared statement holds another statement (more than blanks,
// semicolons and comments).
bool holdsAnotherStatement(sqlite3* db, std::string_view rest) {
    while (true) {
        std::size_t start = rest.find_first_not_of(" \t\r\n\f\v;");
        if (start == std::string_view::npos) return false;
        rest.remove_prefix(start);
        sqlite3_stmt* next = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(db, rest.data(), static_cast<int>(rest.size()), &next, &tail);
        if (next) sqlite3_finalize(next);
        if (rc != SQLITE_OK || next || !tail || tail == rest.data()) return true;
        rest.remove_prefix(static_cast<std::size_t>(tail - rest.data()));
    }
}
} // namespace

std::shared_ptr<SQLResultSet> SQLDatabase::failPrepare(std::string_view sql,
                                                       sqlite3_stmt* statement) {
    if (logsErrors_) {
        qx::Log::format("DB Error: %d \"%s\"", lastErrorCode(), lastErrorMessage().c_str());
        qx::Log::format("DB Query: %.*s", static_cast<int>(sql.size()), sql.data());
        qx::Log::format("DB Path: %s", databasePath_ ? databasePath_->c_str() : "(null)");
    }
    sqlite3_finalize(statement);
    isExecutingStatement_ = false;
    return nullptr;
}

bool SQLDatabase::enterExecute(std::string_view sql) {
    pendingErrorCode_ = 0;
    if (!databaseExists()) return false;
    if (isExecutingStatement_) {
        warnInUse();
        return false;
    }
    isExecutingStatement_ = true;
    if (traceExecution_)
        qx::Log::format("%s executeQuery: %.*s", description().c_str(),
                        static_cast<int>(sql.size()), sql.data());
    return true;
}

sqlite3_stmt* SQLDatabase::boundStatement(std::string_view sql, std::span<const qx::Value> args,
                                          const qx::Dictionary* parameters, bool shouldBind,
                                          std::shared_ptr<SQLStatement>& statement, bool borrow) {
    sqlite3_stmt* handle = nullptr;
    if (shouldCacheStatements_) {
        statement = cachedStatementForQuery(sql);
        if (statement) {
            handle = statement->statement();
            statement->reset();
        }
    }
    if (!handle) {
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &handle, &tail);
        if (rc != SQLITE_OK) return failPrepare(sql, handle), nullptr;
        if (tail && holdsAnotherStatement(
                        db_, std::string_view(
                                 tail, static_cast<std::size_t>(sql.data() + sql.size() - tail)))) {
            // Only the first statement would run: refuse the text rather than drop the rest.
            pendingErrorCode_ = SQLITE_ERROR;
            pendingErrorMessage_ = "more than one statement in one execute: use executeStatements";
            return failPrepare(sql, handle), nullptr;
        }
    }
    if (shouldBind && !bindStatement(handle, args, parameters, borrow)) {
        // The handle is finalized: a cached wrapper must never hand it out again.
        if (statement) {
            statement->setStatement(nullptr);
            forgetCachedStatement(statement);
        }
        return nullptr;
    }
    if (!statement && shouldCacheStatements_) {
        statement = std::make_shared<SQLStatement>(handle);
        setCachedStatement(statement, sql);
    }
    if (statement) statement->setUseCount(statement->useCount() + 1);
    return handle;
}

std::shared_ptr<SQLResultSet> SQLDatabase::executeQueryCore(std::string_view sql,
                                                            std::span<const qx::Value> args,
                                                            const qx::Dictionary* parameters,
                                                            bool shouldBind) {
    if (!enterExecute(sql)) return nullptr;
    std::shared_ptr<SQLStatement> statement;
    sqlite3_stmt* handle = boundStatement(sql, args, parameters, shouldBind, statement);
    if (!handle) return nullptr;
    if (!statement) {
        statement = std::make_shared<SQLStatement>(handle);
        statement->setUseCount(1);
    }
    auto self = std::static_pointer_cast<SQLDatabase>(shared_from_this());
    auto resultSet = SQLResultSet::resultSetWithStatement(statement, std::move(self), shouldBind);
    resultSet->setQuery(std::string(sql));
    openResultSets_.push_back(resultSet.get());
    isExecutingStatement_ = false;
    return resultSet;
}

std::shared_ptr<SQLResultSet> SQLDatabase::executeQuery(std::string_view sql,
                                                        std::initializer_list<qx::Value> args) {
    return executeQueryCore(sql, std::span<const qx::Value>(args.begin(), args.size()), nullptr,
                            true);
}

std::shared_ptr<SQLResultSet> SQLDatabase::executeQuery(std::string_view sql,
                                                        const std::vector<qx::Value>& args) {
    return executeQueryCore(sql, args, nullptr, true);
}

std::shared_ptr<SQLResultSet> SQLDatabase::executeQuery(std::string_view sql,
                                                        const qx::Dictionary& parameters) {
    return executeQueryCore(sql, {}, &parameters, true);
}

std::shared_ptr<SQLResultSet> SQLDatabase::executeQuery(std::string_view sql,
                                                        const std::vector<qx::Value>& values,
                                                        qx::Error* error) {
    auto resultSet = executeQueryCore(sql, values, nullptr, true);
    if (!resultSet) qx::setError(error, lastError());
    return resultSet;
}

std::shared_ptr<SQLResultSet>
SQLDatabase::executeQueryWithFormat(std::string_view format, const std::vector<qx::Value>& args) {
    std::string sql;
    std::vector<qx::Value> arguments;
    extractSQL(format, args, sql, arguments);
    return executeQuery(sql, arguments);
}

std::shared_ptr<SQLResultSet> SQLDatabase::prepare(std::string_view sql) {
    return executeQueryCore(sql, {}, nullptr, false);
}

bool SQLDatabase::executeUpdateCore(std::string_view sql, qx::Error* error,
                                    std::span<const qx::Value> args,
                                    const qx::Dictionary* parameters) {
    // One step and no cursor: the statement is stepped, then reset (cached) or finalized, with
    // no result set made, registered and closed for it.
    std::shared_ptr<SQLStatement> statement;
    // The values outlive the single step, so SQLite need not copy text and bytes; the
    // bindings are cleared before the values go.
    sqlite3_stmt* handle =
        enterExecute(sql) ? boundStatement(sql, args, parameters, true, statement, true) : nullptr;
    if (!handle) {
        qx::setError(error, lastError());
        return false;
    }
    // In use while it steps, so a nested execute of the same text (from an SQL function)
    // prepares its own statement instead of resetting this one.
    if (statement) statement->setInUse(true);
    isExecutingStatement_ = false;
    int rc = SQLResultSet::stepStatement(handle, this, error);
    if (statement) {
        statement->reset();
        sqlite3_clear_bindings(handle);
    } else {
        sqlite3_finalize(handle);
    }
    return rc == SQLITE_DONE;
}

bool SQLDatabase::executeUpdate(std::string_view sql, std::initializer_list<qx::Value> args) {
    return executeUpdateCore(sql, nullptr, std::span<const qx::Value>(args.begin(), args.size()),
                             nullptr);
}

bool SQLDatabase::executeUpdate(std::string_view sql, const std::vector<qx::Value>& args) {
    return executeUpdateCore(sql, nullptr, args, nullptr);
}

bool SQLDatabase::executeUpdate(std::string_view sql, const qx::Dictionary& parameters) {
    return executeUpdateCore(sql, nullptr, {}, &parameters);
}

bool SQLDatabase::executeUpdate(std::string_view sql, const std::vector<qx::Value>& values,
                                qx::Error* error) {
    return executeUpdateCore(sql, error, values, nullptr);
}

bool SQLDatabase::executeUpdateWithErrorAndBindings(std::string_view sql, qx::Error* error,
                                                    const std::vector<qx::Value>& args) {
    return executeUpdateCore(sql, error, args, nullptr);
}

bool SQLDatabase::update(std::string_view sql, qx::Error* error,
                         const std::vector<qx::Value>& args) {
    return executeUpdateCore(sql, error, args, nullptr);
}

bool SQLDatabase::executeUpdateWithFormat(std::string_view format,
                                          const std::vector<qx::Value>& args) {
    std::string sql;
    std::vector<qx::Value> arguments;
    extractSQL(format, args, sql, arguments);
    return executeUpdate(sql, arguments);
}

// --- batches

namespace {

struct BatchContext {
    const SQLExecuteStatementsCallback* block;
};

int batchRow(void* context, int columns, char** values, char** names) {
    auto* batch = static_cast<BatchContext*>(context);
    qx::Dictionary row;
    for (int i = 0; i < columns; ++i)
        row.set(names[i], values[i] ? qx::Value(values[i]) : qx::Value::null());
    try {
        return (*batch->block)(row);
    } catch (...) {
        return 1; // an exception must not cross SQLite's C frames
    }
}

} // namespace

bool SQLDatabase::executeStatements(const std::string& sql,
                                    const SQLExecuteStatementsCallback& block) {
    pendingErrorCode_ = 0;
    BatchContext context{&block};
    char* message = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), block ? &batchRow : nullptr, &context, &message);
    if (message) {
        if (logsErrors_) qx::Log::format("Error inserting batch: %s", message);
        sqlite3_free(message);
    }
    return rc == SQLITE_OK;
}

// --- keys: the SQLite in use has no encryption codec

bool SQLDatabase::setKey(const std::string& key) {
    return setKeyWithData(qx::dataFromString(key));
}
bool SQLDatabase::rekey(const std::string& key) {
    return rekeyWithData(qx::dataFromString(key));
}
bool SQLDatabase::setKeyWithData(const qx::Data&) {
    return false;
}
bool SQLDatabase::rekeyWithData(const qx::Data&) {
    return false;
}
