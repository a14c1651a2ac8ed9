// Running statements on a connection: queries, updates, formats and batches of statements.
#include "storage/sql/SQLDatabase.h"

#include "platform/foundation/Log.h"
#include "storage/sql/SQLResultSet.h"
#include "storage/sql/SQLStatement.h"

#include <sqlite3.h>

namespace {
// Whether the text after a prepared statement holds another statement (more than blanks,
// semicolons and comments).
bool holdsAnotherStatement(sqlite3* db, std::string_view rest) {
    // Skips blanks and semicolons, then lets SQLite compile what is left. A comment compiles to no
    // statement but moves the tail on: for "; -- done" the second pass finds nothing left and
    // returns false.
    while (true) {
        std::size_t start = rest.find_first_not_of(" \t\r\n\f\v;");
        if (start == std::string_view::npos) return false;
        rest.remove_prefix(start);
        sqlite3_stmt* next = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(db, rest.data(), static_cast<int>(rest.size()), &next, &tail);
        if (next) sqlite3_finalize(next);
        // Text that fails to compile also counts as another statement, for it may rely on a table
        // the first one would create. The check for an unmoved tail keeps the loop from running
        // forever.
        if (rc != SQLITE_OK || next || !tail || tail == rest.data()) return true;
        rest.remove_prefix(static_cast<std::size_t>(tail - rest.data()));
    }
}
} // namespace

// Logs first and finalizes afterwards, while the connection still holds the error of the failed
// prepare. The handle may be null, which sqlite3_finalize ignores. Clearing the flag here lets the
// connection accept the next execute.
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

// Gate for running one statement. After true, isExecutingStatement_ is set and has to be cleared
// by the caller or by a failing boundStatement. After false, the flag is left as it was, since it
// may belong to an execute further up the stack. The previous pending error is dropped in either
// case.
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

// Returns a handle ready to step, with isExecutingStatement_ still set, or nullptr with the flag
// cleared and the handle finalized. The statement argument is filled only when caching is on; if
// it comes back empty, the bare handle is the caller's to finalize or wrap.
sqlite3_stmt* SQLDatabase::boundStatement(std::string_view sql, std::span<const qx::Value> args,
                                          const qx::Dictionary* parameters, bool shouldBind,
                                          std::shared_ptr<SQLStatement>& statement, bool borrow) {
    sqlite3_stmt* handle = nullptr;
    if (shouldCacheStatements_) {
        statement = cachedStatementForQuery(sql);
        if (statement) {
            handle = statement->statement();
            // SQLite refuses to bind to a statement that is part-way through its rows, so a reused
            // one is reset first.
            statement->reset();
        }
    }
    if (!handle) {
        const char* tail = nullptr;
        // The length is passed because a string_view need not end in a NUL.
        int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &handle, &tail);
        if (rc != SQLITE_OK) return failPrepare(sql, handle), nullptr;
        // Only newly prepared text is checked; a cached handle skips this second compile.
        if (tail && holdsAnotherStatement(
                        db_, std::string_view(
                                 tail, static_cast<std::size_t>(sql.data() + sql.size() - tail)))) {
            // Only the first statement would run: refuse the text rather than drop the rest.
            pendingErrorCode_ = SQLITE_ERROR;
            pendingErrorMessage_ = "more than one statement in one execute: use executeStatements";
            // The comma expression drops the empty result set and returns a null handle instead.
            return failPrepare(sql, handle), nullptr;
        }
    }
    // Without shouldBind the parameters stay unbound and their count is not checked, which is how
    // prepare() and the update statements get a handle to bind later.
    if (shouldBind && !bindStatement(handle, args, parameters, borrow)) {
        // The handle is finalized: a cached wrapper must never hand it out again.
        if (statement) {
            statement->setStatement(nullptr);
            forgetCachedStatement(statement);
        }
        return nullptr;
    }
    // Stored only after binding has succeeded, so a handle finalized by bindStatement never enters
    // the cache.
    if (!statement && shouldCacheStatements_) {
        statement = std::make_shared<SQLStatement>(handle);
        setCachedStatement(statement, sql);
    }
    if (statement) statement->setUseCount(statement->useCount() + 1);
    return handle;
}

// Wraps the bound handle in a result set and does not step it itself. An uncached statement gets
// its wrapper here, with a use count of 1, because boundStatement counts only the ones it has
// wrapped.
std::shared_ptr<SQLResultSet> SQLDatabase::executeQueryCore(std::string_view sql,
                                                            std::span<const qx::Value> args,
                                                            const qx::Dictionary* parameters,
                                                            bool shouldBind) {
    if (!enterExecute(sql)) return nullptr;
    std::shared_ptr<SQLStatement> statement;
    sqlite3_stmt* handle = boundStatement(sql, args, parameters, shouldBind, statement);
    // The flag needs no clearing here: boundStatement did that when it failed.
    if (!handle) return nullptr;
    if (!statement) {
        statement = std::make_shared<SQLStatement>(handle);
        statement->setUseCount(1);
    }
    // The database must already be owned by a shared_ptr, otherwise shared_from_this throws.
    auto self = std::static_pointer_cast<SQLDatabase>(shared_from_this());
    auto resultSet = SQLResultSet::resultSetWithStatement(statement, std::move(self), shouldBind);
    resultSet->setQuery(std::string(sql));
    // This list holds plain pointers and does not keep result sets alive, so an entry has to be
    // removed before its result set is destroyed.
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
    // The error is written only on failure; after success it keeps whatever the caller had in it.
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

// The parameters are left unbound, and the result set is told so through the same false flag.
std::shared_ptr<SQLResultSet> SQLDatabase::prepare(std::string_view sql) {
    return executeQueryCore(sql, {}, nullptr, false);
}

// Success means the single step ended with SQLITE_DONE. A statement that yields a row, such as a
// SELECT, reports SQLITE_ROW and so returns false.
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
    // Reached both when the connection refuses the execute and when preparing or binding fails.
    // Either way there is no handle left to clean up.
    if (!handle) {
        qx::setError(error, lastError());
        return false;
    }
    // In use while it steps, so a nested execute of the same text (from an SQL function)
    // prepares its own statement instead of resetting this one.
    if (statement) statement->setInUse(true);
    // Cleared before the step, since an SQL function called during it may execute on this same
    // connection and would otherwise be refused.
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

// Gives the caller a statement of its own that is never shared through the cache. Caching is
// switched off around boundStatement, so it neither looks the text up nor stores it, and is
// restored before the null check so that a failure cannot leave it off.
std::shared_ptr<SQLStatement> SQLDatabase::prepareForUpdates(std::string_view sql) {
    if (!enterExecute(sql)) return nullptr;
    const bool caching = shouldCacheStatements_;
    shouldCacheStatements_ = false;
    std::shared_ptr<SQLStatement> none;
    sqlite3_stmt* handle = boundStatement(sql, {}, nullptr, false, none);
    shouldCacheStatements_ = caching;
    isExecutingStatement_ = false;
    if (!handle) return nullptr;
    auto statement = std::make_shared<SQLStatement>(handle);
    statement->setQuery(std::string(sql));
    return statement;
}

// Unlike prepareForUpdates, this may hand out the cached statement for the text. It is marked in
// use before it is returned, so another execute of the same text does not reset it while the
// caller is binding.
std::shared_ptr<SQLStatement> SQLDatabase::statementForUpdate(std::string_view sql) {
    if (!enterExecute(sql)) return nullptr;
    std::shared_ptr<SQLStatement> statement;
    sqlite3_stmt* handle = boundStatement(sql, {}, nullptr, false, statement);
    isExecutingStatement_ = false;
    if (!handle) return nullptr;
    if (!statement) {
        statement = std::make_shared<SQLStatement>(handle);
        statement->setQuery(std::string(sql));
    }
    statement->setInUse(true);
    return statement;
}

// Runs a statement the caller has already bound. The bindings are cleared after each run, so every
// parameter must be bound again before the next one; a forgotten one is then NULL, not the
// previous row's value.
bool SQLDatabase::stepUpdate(SQLStatement& statement, qx::Error* error) {
    sqlite3_stmt* handle = statement.statement();
    if (!handle || !databaseExists()) {
        qx::setError(error, lastError());
        return false;
    }
    statement.setInUse(true);
    int rc = SQLResultSet::stepStatement(handle, this, error);
    statement.reset();
    sqlite3_clear_bindings(handle);
    statement.setUseCount(statement.useCount() + 1);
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

// Takes the same path as executeUpdateWithErrorAndBindings, under a shorter name.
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

// Carries the callback through SQLite's void pointer. It can live on the stack of
// executeStatements because sqlite3_exec makes all its calls before it returns.
struct BatchContext {
    const SQLExecuteStatementsCallback* block;
};

// Called once per result row. A nonzero return stops the batch with SQLITE_ABORT, so
// executeStatements then returns false. A NULL column is kept as an explicit null entry, not left
// out of the row.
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

// Runs every statement in the text in order and stops at the first failure. Statements that
// finished before it keep their effect unless the caller opened a transaction around the batch.
bool SQLDatabase::executeStatements(const std::string& sql,
                                    const SQLExecuteStatementsCallback& block) {
    pendingErrorCode_ = 0;
    BatchContext context{&block};
    char* message = nullptr;
    // With an empty callback SQLite gets a null pointer and discards the rows, so batchRow never
    // calls an empty function.
    int rc = sqlite3_exec(db_, sql.c_str(), block ? &batchRow : nullptr, &context, &message);
    if (message) {
        if (logsErrors_) qx::Log::format("Error inserting batch: %s", message);
        // SQLite allocated the message, so it must be released with sqlite3_free, whether or not
        // it was logged.
        sqlite3_free(message);
    }
    return rc == SQLITE_OK;
}
