#pragma once
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_context;
struct sqlite3_value;

class SQLResultSet;
class SQLStatement;

// The layer's version as text, and packed as three hexadecimal digits ("2.7.8" -> 0x278).
extern const char* const SQLDBUserVersion;
std::uint32_t SQLDBVersion();

// Checkpoint modes, passed to SQLite unchanged.
enum SQLCheckpointMode : int {
    SQLCheckpointModePassive = 0,
    SQLCheckpointModeFull = 1,
    SQLCheckpointModeRestart = 2,
    SQLCheckpointModeTruncate = 3,
};

// One result row of executeStatements: column name -> text (the null marker for SQL NULL).
// A non-zero answer stops the batch.
using SQLExecuteStatementsCallback = std::function<int(const qx::Dictionary& row)>;
// The body of an SQL function: the call context, the argument count and the argument values.
using SQLFunctionBlock =
    std::function<void(sqlite3_context* context, int argc, sqlite3_value** argv)>;

// One SQLite connection: opening and closing, statements with bound values, errors, busy
// retries, an optional statement cache, transactions, savepoints, checkpoints, SQL functions
// and schema conveniences. Used by one thread at a time (SQLDatabaseQueue serialises it).
// Always held by shared_ptr: the result sets it hands out own their parent database.
class SQLDatabase : public qx::Object {
public:
    // No path opens an in-memory database, an empty path a private temporary one.
    static std::shared_ptr<SQLDatabase> databaseWithPath(std::optional<std::string> path = {});
    // A "file://" URL (or a plain path).
    static std::shared_ptr<SQLDatabase> databaseWithURL(const std::string& url);
    // Public for make_shared; use databaseWithPath.
    explicit SQLDatabase(std::optional<std::string> path = {});
    ~SQLDatabase() override;
    SQLDatabase(const SQLDatabase&) = delete;
    SQLDatabase& operator=(const SQLDatabase&) = delete;

    static std::string sqliteLibVersion();
    static bool isSQLiteThreadSafe();

    std::string className() const override { return "SQLDatabase"; }
    std::string description() const override;

    // --- properties
    const std::optional<std::string>& databasePath() const { return databasePath_; }
    std::optional<std::string> databaseURL() const;
    sqlite3* sqliteHandle() const { return db_; }
    bool isOpen() const { return isOpen_; }
    bool shouldCacheStatements() const { return shouldCacheStatements_; }
    void setShouldCacheStatements(bool value);
    bool traceExecution() const { return traceExecution_; }
    void setTraceExecution(bool value) { traceExecution_ = value; }
    bool checkedOut() const { return checkedOut_; }
    void setCheckedOut(bool value) { checkedOut_ = value; }
    // Kept for callers that set it; a prepare error or a failed checkpoint is logged and
    // reported either way, never turned into a process stop.
    bool crashOnErrors() const { return crashOnErrors_; }
    void setCrashOnErrors(bool value) { crashOnErrors_ = value; }
    bool logsErrors() const { return logsErrors_; }
    void setLogsErrors(bool value) { logsErrors_ = value; }
    double maxBusyRetryTimeInterval() const { return maxBusyRetryTimeInterval_; }
    void setMaxBusyRetryTimeInterval(double seconds);
    // Whether the connection is inside a transaction, as SQLite itself knows it (no autocommit):
    // SQLite may end a transaction on its own (a conflict rolled back, an interrupt, a full
    // disk, an I/O error), so a remembered flag would go stale.
    bool isInTransaction() const;
    // Older name of isInTransaction.
    bool inTransaction() const { return isInTransaction(); }
    bool goodConnection();
    bool hasOpenResultSets() const { return !openResultSets_.empty(); }
    std::int64_t lastInsertRowId();
    int changes();

    // --- opening and closing
    bool open();
    bool openWithFlags(int flags, const std::optional<std::string>& vfs = std::nullopt);
    // Closes cached statements, detaches and closes open result sets, then the connection.
    // Answers false (and logs "error closing!: %d") when SQLite refused to close for a reason
    // other than statements it could finalize; the handle is released either way.
    bool close();
    bool interrupt();
    int limitFor(int type, int value);
    bool databaseExists();
    void warnInUse();

    // --- queries (none on failure)
    std::shared_ptr<SQLResultSet> executeQuery(std::string_view sql,
                                               std::initializer_list<qx::Value> args = {});
    std::shared_ptr<SQLResultSet> executeQuery(std::string_view sql,
                                               const std::vector<qx::Value>& args);
    std::shared_ptr<SQLResultSet> executeQuery(std::string_view sql,
                                               const qx::Dictionary& parameters);
    // On failure the error receives lastError.
    std::shared_ptr<SQLResultSet>
    executeQuery(std::string_view sql, const std::vector<qx::Value>& values, qx::Error* error);
    // "%@", "%d", "%s"... become "?" bound to the matching argument (never spliced).
    std::shared_ptr<SQLResultSet> executeQueryWithFormat(std::string_view format,
                                                         const std::vector<qx::Value>& args);
    // Prepared but not bound: bind later with SQLResultSet::bindWithArray/bindWithDictionary.
    std::shared_ptr<SQLResultSet> prepare(std::string_view sql);
    // The core: binds positionally from args, or by name from parameters when given.
    std::shared_ptr<SQLResultSet> executeQueryCore(std::string_view sql,
                                                   std::span<const qx::Value> args,
                                                   const qx::Dictionary* parameters,
                                                   bool shouldBind);

    // --- updates (true when the single step reports done)
    bool executeUpdate(std::string_view sql, std::initializer_list<qx::Value> args = {});
    bool executeUpdate(std::string_view sql, const std::vector<qx::Value>& args);
    bool executeUpdate(std::string_view sql, const qx::Dictionary& parameters);
    bool executeUpdate(std::string_view sql, const std::vector<qx::Value>& values,
                       qx::Error* error);
    bool executeUpdateWithErrorAndBindings(std::string_view sql, qx::Error* error,
                                           const std::vector<qx::Value>& args = {});
    bool update(std::string_view sql, qx::Error* error, const std::vector<qx::Value>& args = {});
    bool executeUpdateWithFormat(std::string_view format, const std::vector<qx::Value>& args);
    bool executeUpdateCore(std::string_view sql, qx::Error* error, std::span<const qx::Value> args,
                           const qx::Dictionary* parameters);

    // --- one statement for many writes (bulk saves)
    // Prepared once, outside the statement cache, for the caller to bind and step many times
    // (one statement only: none for text holding more, or on failure).
    std::shared_ptr<SQLStatement> prepareForUpdates(std::string_view sql);
    // Steps it once, then resets it and clears its bindings; true when the step reports done.
    bool stepUpdate(SQLStatement& statement, qx::Error* error = nullptr);
    // The statement for one write the caller binds, then steps with stepUpdate: from the
    // statement cache when caching is on (prepared and cached when absent), else prepared for
    // this write alone. Marked in use until stepped (or reset), so nothing run meanwhile takes
    // it. Null when the text does not prepare or holds more than one statement.
    std::shared_ptr<SQLStatement> statementForUpdate(std::string_view sql);

    // Runs several statements separated by semicolons through sqlite3_exec.
    bool executeStatements(const std::string& sql, const SQLExecuteStatementsCallback& block = {});

    // --- errors
    std::string lastErrorMessage() const;
    int lastErrorCode() const;
    int lastExtendedErrorCode() const;
    bool hadError() const;
    qx::Error lastError() const;
    qx::Error errorWithMessage(const std::string& message) const;

    // --- dates
    // A formatter with the given pattern, GMT and the locale "en_US".
    static std::shared_ptr<qx::DateFormatter> storeableDateFormat(const std::string& format);
    void setDateFormat(std::shared_ptr<qx::DateFormatter> formatter) {
        dateFormat_ = std::move(formatter);
    }
    const std::shared_ptr<qx::DateFormatter>& dateFormat() const { return dateFormat_; }
    bool hasDateFormatter() const { return dateFormat_ != nullptr; }
    std::optional<qx::Date> dateFromString(const std::string& text) const;
    std::optional<std::string> stringFromDate(qx::Date date) const;

    // --- outdated busy interface
    int busyRetryTimeout();
    void setBusyRetryTimeout(int timeout);

    // --- statement cache
    struct QueryHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    using StatementList = std::vector<std::shared_ptr<SQLStatement>>;
    using StatementCache =
        std::unordered_map<std::string, StatementList, QueryHash, std::equal_to<>>;
    const StatementCache& cachedStatements() const { return cachedStatements_; }
    std::shared_ptr<SQLStatement> cachedStatementForQuery(std::string_view query);
    void setCachedStatement(const std::shared_ptr<SQLStatement>& statement,
                            std::optional<std::string_view> query);
    void clearCachedStatements();

    // --- result-set registry
    void resultSetDidClose(SQLResultSet* resultSet);
    void closeOpenResultSets();

    // --- binding
    int bindObject(const qx::Value& value, int index, sqlite3_stmt* statement);
    // As bindObject; with borrow, text and bytes are bound without SQLite copying them, so
    // value must outlive every step of the statement until it is rebound or its bindings are
    // cleared.
    int bindObject(const qx::Value& value, int index, sqlite3_stmt* statement, bool borrow);
    // On failure the statement is finalized and false is answered.
    bool bindStatement(sqlite3_stmt* statement, std::span<const qx::Value> args,
                       const qx::Dictionary* parameters, bool borrow = false);

    // --- keys (the SQLite in use has no encryption codec: these answer false)
    bool setKey(const std::string& key);
    bool rekey(const std::string& key);
    bool setKeyWithData(const qx::Data& key);
    bool rekeyWithData(const qx::Data& key);

    // Turns a format with "%" conversions into SQL with "?" placeholders and the argument list.
    static void extractSQL(std::string_view format, std::span<const qx::Value> args,
                           std::string& sql, std::vector<qx::Value>& arguments);

    // --- transactions, savepoints, checkpoints (SQLDatabaseTransactions.cpp)
    bool beginTransaction();
    bool beginExclusiveTransaction();
    bool beginDeferredTransaction();
    bool beginImmediateTransaction();
    bool commit();
    bool rollback();
    bool startSavePointWithName(const std::string& name, qx::Error* error = nullptr);
    bool releaseSavePointWithName(const std::string& name, qx::Error* error = nullptr);
    bool rollbackToSavePointWithName(const std::string& name, qx::Error* error = nullptr);
    // Runs block inside a uniquely named savepoint; the block sets *rollback to undo its work.
    // Answers the error of the last failing step, or none.
    std::optional<qx::Error> inSavePoint(const std::function<void(bool* rollback)>& block);
    // The scopes the serial queue and the pool build their work on. A transaction scope begins
    // (kind: exclusive, deferred or immediate), runs block, then rolls back when block set
    // *rollback, else commits; a failed begin runs nothing, a failed commit is rolled back, and
    // any failure answers false with its error. A savepoint scope does the same inside the
    // savepoint `name` and answers the error of the last failing step, or none.
    enum class TransactionKind { Exclusive, Deferred, Immediate };
    bool transactionScope(TransactionKind kind, const std::function<void(bool* rollback)>& block,
                          qx::Error* error);
    std::optional<qx::Error> savePointScope(const std::string& name,
                                            const std::function<void(bool* rollback)>& block);
    bool checkpoint(SQLCheckpointMode mode, qx::Error* error = nullptr);
    bool checkpoint(SQLCheckpointMode mode, const std::optional<std::string>& name,
                    qx::Error* error);
    bool checkpoint(SQLCheckpointMode mode, const std::optional<std::string>& name,
                    int* logFrameCount, int* checkpointCount, qx::Error* error);

    // --- SQL functions (SQLDatabaseFunctions.cpp)
    // arguments: the argument count, -1 for any.
    void makeFunctionNamed(const std::string& name, int arguments, SQLFunctionBlock block);
    void makeFunctionNamedMaximumArguments(const std::string& name, int count,
                                           SQLFunctionBlock block) {
        makeFunctionNamed(name, count, std::move(block));
    }
    static int valueType(sqlite3_value* value);
    static int valueInt(sqlite3_value* value);
    static std::int64_t valueLong(sqlite3_value* value);
    static double valueDouble(sqlite3_value* value);
    static std::optional<qx::Data> valueData(sqlite3_value* value);
    static std::optional<std::string> valueString(sqlite3_value* value);
    static void resultNullInContext(sqlite3_context* context);
    static void resultInt(int value, sqlite3_context* context);
    static void resultLong(std::int64_t value, sqlite3_context* context);
    static void resultDouble(double value, sqlite3_context* context);
    static void resultData(const qx::Data& data, sqlite3_context* context);
    static void resultString(std::string_view value, sqlite3_context* context);
    static void resultError(std::string_view message, sqlite3_context* context);
    static void resultErrorCode(int code, sqlite3_context* context);
    static void resultErrorNoMemoryInContext(sqlite3_context* context);
    static void resultErrorTooBigInContext(sqlite3_context* context);

    // --- conveniences (SQLDatabaseAdditions.cpp): first column of the first row, or the default
    std::optional<std::string> stringForQuery(std::string_view sql,
                                              const std::vector<qx::Value>& args = {});
    int intForQuery(std::string_view sql, const std::vector<qx::Value>& args = {});
    std::int64_t longForQuery(std::string_view sql, const std::vector<qx::Value>& args = {});
    bool boolForQuery(std::string_view sql, const std::vector<qx::Value>& args = {});
    double doubleForQuery(std::string_view sql, const std::vector<qx::Value>& args = {});
    std::optional<qx::Data> dataForQuery(std::string_view sql,
                                         const std::vector<qx::Value>& args = {});
    std::optional<qx::Date> dateForQuery(std::string_view sql,
                                         const std::vector<qx::Value>& args = {});
    bool tableExists(const std::string& tableName);
    std::shared_ptr<SQLResultSet> getSchema();
    std::shared_ptr<SQLResultSet> getTableSchema(const std::string& tableName);
    bool columnExists(const std::string& columnName, const std::string& tableName);
    std::uint32_t applicationID();
    void setApplicationID(std::uint32_t appID);
    std::string applicationIDString();
    void setApplicationIDString(const std::string& text);
    std::uint32_t userVersion();
    void setUserVersion(std::uint32_t version);
    bool validateSQL(const std::string& sql, qx::Error* error = nullptr);

private:
    static int busyHandler(void* context, int count);
    void installBusyHandler();
    std::shared_ptr<SQLResultSet> failPrepare(std::string_view sql, sqlite3_stmt* statement);
    // Checks the connection and the re-entry guard, then sets the guard; false when refused.
    bool enterExecute(std::string_view sql);
    // The statement for sql, from the cache or prepared, and bound; a cached (or newly cached)
    // wrapper comes back in statement. Null on failure, with the guard cleared.
    sqlite3_stmt* boundStatement(std::string_view sql, std::span<const qx::Value> args,
                                 const qx::Dictionary* parameters, bool shouldBind,
                                 std::shared_ptr<SQLStatement>& statement, bool borrow = false);
    bool openWith(int flags, const char* vfs, bool useV2);
    void rememberDetachedError(int code, std::string message);
    void forgetCachedStatement(const std::shared_ptr<SQLStatement>& statement);

    sqlite3* db_ = nullptr;
    bool isExecutingStatement_ = false;
    double startBusyRetryTime_ = 0;
    std::vector<SQLResultSet*> openResultSets_;
    std::vector<std::unique_ptr<SQLFunctionBlock>> openFunctions_;
    std::shared_ptr<qx::DateFormatter> dateFormat_;
    bool shouldCacheStatements_ = false;
    bool traceExecution_ = false;
    bool checkedOut_ = false;
    bool crashOnErrors_ = false;
    bool logsErrors_ = true;
    bool isOpen_ = false;
    double maxBusyRetryTimeInterval_ = 2.0;
    StatementCache cachedStatements_;
    std::optional<std::string> databasePath_;
    // The error of a failed open or close, readable after the handle is gone.
    int detachedErrorCode_ = 0;
    std::string detachedErrorMessage_;
    // An error found by this layer itself (a wrong number of bound values), reported through
    // lastError until the next statement.
    int pendingErrorCode_ = 0;
    std::string pendingErrorMessage_;
};
