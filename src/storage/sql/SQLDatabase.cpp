/*
 * Wraps one SQLite connection: opening and closing it, waiting while it is locked, reporting
 * errors, and keeping track of cached statements and open result sets. Opening installs the busy
 * handler when a retry interval is set; closing first lets go of the statements and result sets,
 * because SQLite refuses to close a connection that still has unfinalized statements. Errors from
 * opening and closing are copied into the object, so they can be read when there is no connection.
 * The counters share a flag with statement execution and answer 0 while it is raised.
 */
#include "storage/sql/SQLDatabase.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/NumberText.h"
#include "platform/foundation/Paths.h"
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

// The steady clock does not jump when the system time is changed, so differences between two
// readings are true waiting times.
double monotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Packs the first three components into four bits apiece, the first one highest: "2.7.8" becomes
// 0x278. Missing components count as 0 and those after the third are ignored.
std::uint32_t computeVersion(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        // For the last component dot is npos, and substr cuts the oversized count down to the rest
        // of the text.
        parts.push_back(text.substr(start, dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    while (parts.size() < 3)
        parts.push_back("0");
    std::uint32_t packed = 0;
    for (int i = 0; i < 3; ++i) {
        std::int64_t component = qx::numtext::saturatedInt64(qx::numtext::scanInteger(parts[i]));
        // A component above 15 would spill into the bits of the one before it, so it is held at
        // 15.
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
    // Nine characters are removed, not ten, so that the slash after "localhost" stays as the root
    // of the path.
    if (rest.starts_with("localhost/")) rest.remove_prefix(9);
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // "/a%20b.db" becomes "/a b.db". A percent sign without two hex digits after it is copied
        // as it stands.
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
    // A database without a path lives in memory and has no URL.
    if (!databasePath_) return std::nullopt;
    std::string url = "file://";
    // The unsigned type keeps bytes of 0x80 and above from turning negative, so each is escaped as
    // exactly two hex digits: a space gives "%20", the byte 0xC3 gives "%C3".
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
    // An open database stays as it is; new flags or another vfs have no effect until it is closed.
    if (isOpen_) return true;
    if (db_) close();
    const char* name = databasePath_ ? databasePath_->c_str() : ":memory:";
    // The database holds every note, locked ones too: its file (and so the journal and WAL
    // files SQLite gives the database's mode) is the owner's alone.
    const std::string_view file(name);
    // sqlite3_open creates a missing file by itself, while sqlite3_open_v2 does so only with
    // SQLITE_OPEN_CREATE. Without that flag no file may be made here, or opening a missing
    // database would succeed.
    const bool mayCreate = !useV2 || (flags & SQLITE_OPEN_CREATE) != 0;
    if (mayCreate && !file.empty() && file != ":memory:" && file.substr(0, 5) != "file:")
        qx::Paths::makeOwnerOnlyFile(std::string(file));
    sqlite3* handle = nullptr;
    int rc = useV2 ? sqlite3_open_v2(name, &handle, flags, vfs) : sqlite3_open(name, &handle);
    if (rc != SQLITE_OK) {
        qx::Log::format("error opening!: %d", rc);
        // The message belongs to the handle, so it is copied before the handle is closed. With no
        // handle at all, the general text for the code is used.
        rememberDetachedError(rc, handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
        // A failed open may still hand back a handle; nothing was prepared on it, so it closes.
        if (handle) sqlite3_close(handle);
        return false;
    }
    db_ = handle;
    rememberDetachedError(SQLITE_OK, {});
    // A busy handler belongs to one connection, so an interval set before opening, or kept from an
    // earlier connection, has to be installed again.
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
    // Cached statements and result sets go first, since their unfinalized statements would make
    // sqlite3_close answer SQLITE_BUSY.
    clearCachedStatements();
    closeOpenResultSets();
    if (!db_) return true;

    int rc = sqlite3_close(db_);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        bool finalized = false;
        // Asking for the statement after nullptr gives the first one left, so finalizing it within
        // the loop does not disturb the walk.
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
    // The connection is given up even when closing failed: false then means the object is closed
    // but SQLite still had users of the connection, and lastErrorCode() gives the reason.
    db_ = nullptr;
    isOpen_ = false;
    return closed;
}

bool SQLDatabase::goodConnection() {
    if (!isOpen_) return false;
    // SQLite puts off reading the file when it opens it, so a real query is needed to find out
    // whether the schema can be read.
    auto rs = executeQuery("select name from sqlite_master where type='table'");
    if (!rs) return false;
    rs->close();
    return true;
}

bool SQLDatabase::interrupt() {
    if (!db_) return false;
    // Running statements end with SQLITE_INTERRUPT. Another thread may call this, provided the
    // connection is not closed meanwhile.
    sqlite3_interrupt(db_);
    return true;
}

int SQLDatabase::limitFor(int type, int value) {
    // SQLite does not check for a missing connection here.
    return db_ ? sqlite3_limit(db_, type, value) : -1;
}

// Tests whether the connection is open, not whether a file exists on disk.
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
    // The pause is 50 to 99 milliseconds, varied so that waiting connections do not retry in step.
    // The limit is tested before sleeping, so with 2 seconds a wait can end slightly later than
    // that.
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
    // Stored even without a connection, for openWith() to apply. The handler reads the field on
    // each call, so a new interval also holds for a handler already installed.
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
    // 0 can mean no connection, no insert so far or, from the check above, a statement being
    // executed.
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
    // A pending error wins over the connection's own, and the detached one serves when there is no
    // connection. lastErrorCode() follows the same order, so that code and message belong
    // together.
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
    // SQLITE_ROW (100) and SQLITE_DONE (101) report progress, not failure, and fall outside the
    // range.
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
    // Locale and time zone are fixed, so the stored text does not depend on the user's settings.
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
    // The references are dropped without close(), unlike in clearCachedStatements(), so a
    // statement still held elsewhere is not closed here.
    if (!value) cachedStatements_.clear();
}

std::shared_ptr<SQLStatement> SQLDatabase::cachedStatementForQuery(std::string_view query) {
    auto it = cachedStatements_.find(query);
    if (it == cachedStatements_.end()) return nullptr;
    // One query text can have several statements, because a statement in use cannot serve a second
    // result set. When none is free the answer is nullptr.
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
    // The statement's own query must equal its key in the map, as forgetCachedStatement() finds
    // the list through it.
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
    // An emptied list is removed with its key, so the map does not grow with texts that have no
    // statements.
    if (it->second.empty()) cachedStatements_.erase(it);
}

// --- result-set registry

void SQLDatabase::resultSetDidClose(SQLResultSet* resultSet) {
    // The registry holds plain pointers without ownership, so a result set has to leave it before
    // it is destroyed. The last entry fills the gap, which means the order is not kept; an unknown
    // result set is ignored.
    auto it = std::find(openResultSets_.begin(), openResultSets_.end(), resultSet);
    if (it == openResultSets_.end()) return;
    *it = openResultSets_.back();
    openResultSets_.pop_back();
}

void SQLDatabase::closeOpenResultSets() {
    auto keepAlive = weak_from_this().lock();
    // The loop walks a local list, so a result set that reports its closing through
    // resultSetDidClose() cannot change the list being walked.
    auto open = std::move(openResultSets_);
    openResultSets_.clear();
    for (SQLResultSet* resultSet : open) {
        // The parent is detached before close(), so the result set no longer refers to this
        // database while it closes.
        resultSet->setParentDB(nullptr);
        resultSet->close();
    }
}

// --- keys: the SQLite in use has no encryption codec

bool SQLDatabase::setKey(const std::string& key) {
    return setKeyWithData(qx::dataFromString(key));
}
bool SQLDatabase::rekey(const std::string& key) {
    return rekeyWithData(qx::dataFromString(key));
}
// The key is not used, and false tells the caller that no encryption took place.
bool SQLDatabase::setKeyWithData(const qx::Data&) {
    return false;
}
bool SQLDatabase::rekeyWithData(const qx::Data&) {
    return false;
}
