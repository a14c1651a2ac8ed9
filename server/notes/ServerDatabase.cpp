/*
 * Wraps one SQLite connection. The query helpers each prepare a Statement, bind its values, step
 * it and finalize it on return, while exec runs SQL text that may hold several statements. A
 * failed prepare, bind, step or exec throws DatabaseError with SQLite's message. Statements must
 * be destroyed before their connection, because sqlite3_close refuses while one is open.
 */
#include "ServerDatabase.h"
#include "DataFiles.h"

#include <sqlite3.h>

namespace qx::server {

Statement::Statement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
        SQLITE_OK)
        throw DatabaseError(std::string("prepare failed: ") + sqlite3_errmsg(db) + " in " + sql);
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

Statement& Statement::bind(const std::vector<SqlValue>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        // SQLite counts parameters from 1. SQLITE_TRANSIENT makes it copy the text, so the values
        // may be gone before the first step.
        const int index = static_cast<int>(i + 1);
        int rc = SQLITE_OK;
        if (auto* n = std::get_if<std::int64_t>(&values[i]))
            rc = sqlite3_bind_int64(stmt_, index, *n);
        else if (auto* s = std::get_if<std::string>(&values[i]))
            rc = sqlite3_bind_text(stmt_, index, s->data(), static_cast<int>(s->size()),
                                   SQLITE_TRANSIENT);
        else
            rc = sqlite3_bind_null(stmt_, index);
        if (rc != SQLITE_OK) throw DatabaseError(sqlite3_errmsg(db_));
    }
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw DatabaseError(std::string("step failed: ") + sqlite3_errmsg(db_));
}

void Statement::reset() {
    // SQLite refuses new values on a statement that is still mid-run, so this must come before the
    // next bind.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

std::string Statement::text(int column) const {
    // The text is fetched before its byte count, since fetching may convert the value and change
    // its length. A null column reads as an empty string; isNull tells the two apart.
    const auto* bytes = sqlite3_column_text(stmt_, column);
    if (!bytes) return {};
    return std::string(reinterpret_cast<const char*>(bytes),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

ServerDatabase::ServerDatabase(const std::string& path) {
    const std::string name = path.empty() ? ":memory:" : path;
    if (!path.empty()) makePrivateFile(path); // SQLite's journal and WAL files take its mode
    if (sqlite3_open_v2(name.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // A failed open can still hand back a handle. It is closed here because the destructor
        // does not run after a throwing constructor, and the message is copied first because it
        // belongs to the handle.
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw DatabaseError("cannot open " + name + ": " + message);
    }
    sqlite3_busy_timeout(db_, 5000);
    if (!path.empty()) exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    exec("PRAGMA foreign_keys=ON;");
}

ServerDatabase::~ServerDatabase() {
    sqlite3_close(db_);
}

void ServerDatabase::exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "error";
        sqlite3_free(message);
        throw DatabaseError(text);
    }
}

int ServerDatabase::run(const std::string& sql, const std::vector<SqlValue>& values) {
    Statement statement(db_, sql);
    statement.bind(values);
    while (statement.step()) {
    }
    return sqlite3_changes(db_);
}

std::optional<std::int64_t> ServerDatabase::queryInteger(const std::string& sql,
                                                         const std::vector<SqlValue>& values) {
    Statement statement(db_, sql);
    statement.bind(values);
    // No row and a null value both give nullopt, so MAX over no rows does too.
    if (!statement.step() || statement.isNull(0)) return std::nullopt;
    return statement.integer(0);
}

std::optional<std::string> ServerDatabase::queryText(const std::string& sql,
                                                     const std::vector<SqlValue>& values) {
    Statement statement(db_, sql);
    statement.bind(values);
    if (!statement.step() || statement.isNull(0)) return std::nullopt;
    return statement.text(0);
}

Transaction::Transaction(ServerDatabase& db) : db_(db) {
    // Takes the write lock at once instead of at the first write. SQLite refuses a BEGIN inside a
    // transaction, so these do not nest.
    db_.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    if (done_) return;
    try {
        db_.exec("ROLLBACK");
    } catch (...) {
        // SQLite may have ended the transaction itself; nothing is left to undo.
    }
}

void Transaction::commit() {
    db_.exec("COMMIT");
    // Set only after COMMIT succeeds, so a failed commit still gets its rollback from the
    // destructor.
    done_ = true;
}

} // namespace qx::server
