#pragma once
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/ClassInfo.h"
#include "storage/orm/DBModelInfos.h"
#include "storage/orm/DBQueryParams.h"
#include "storage/orm/DBWhere.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class SQLDatabase;
class SQLDatabaseQueue;
class SQLResultSet;

// The object-relational layer's handle on one SQLite file. There is one live helper per file
// path (exact canonical path), so every record class naming the same file shares its serial
// database queue and its re-entrant lock. All SQL passes through executeDB, which serialises
// callers from any thread under that lock and lets a database block already running under it
// issue more statements on the same connection. While the connection is open a tick every 10
// seconds closes it once it has been idle for autoCloseDBDelayTime (15 s) and, at most every three
// days, compacts the file with "vacuum" (recorded in "db-auto-vacuum.plist" in the caches
// directory). Time comes from the dispatch Clock, so tests run these intervals instantly.
//
// Tables are created and widened on their first use after each open (DBHelperTable.cpp);
// searches and counts are in DBHelperSearch.cpp, inserts, updates and deletes in
// DBHelperWrite.cpp. Every value is bound as a parameter; table names are accepted only when
// made of [A-Za-z0-9_-] and column names of [A-Za-z0-9_].
class DBHelper : public qx::Object {
public:
    using Cls = const qx::runtime::ClassInfo&;
    using DatabaseBlock = std::function<void(SQLDatabase& db)>;
    using Columns = std::vector<std::shared_ptr<DBProperty>>;

    // --- creation and registry
    // The live helper of the path, or a new one (opened at once); none for a blank path.
    static std::shared_ptr<DBHelper> initWithDBPath(const std::string& path);
    static std::shared_ptr<DBHelper> initWithDBName(const std::string& name);
    // The "RecordDB" helper.
    static std::shared_ptr<DBHelper> init();
    // name (+ ".db") in the "db" folder of the layer's data directory.
    static std::string getDBPathWithDBName(const std::string& name);
    // Look-up (save none) or registration of a helper under its path.
    static std::shared_ptr<DBHelper> dbHelperWithPath(const std::string& path,
                                                      const std::shared_ptr<DBHelper>& save);
    // The helper shared by every record class that does not name its own.
    static std::shared_ptr<DBHelper> getUsingDBHelper();
    static std::shared_ptr<DBHelper> sharedDBHelper() { return getUsingDBHelper(); }
    // The layer's data directory ($HOME/Documents).
    static std::string layerDocumentsPath();

    DBHelper(); // use initWithDBPath
    ~DBHelper() override;
    std::string className() const override { return "DBHelper"; }

    void setDBPath(const std::string& path);
    void setDBName(const std::string& name);
    std::string dbPath() const;

    // --- process-wide switches
    // When on, absent texts are written and read as the empty string instead of NULL.
    static void setNullToEmpty(bool nullIsEmpty);
    static bool nullIsEmpty();
    static void setLogError(bool) {}

    // --- connection
    void openDB();
    void closeDB();
    bool isDatabaseOpen() const;

    // --- running database blocks under the helper's re-entrant lock
    void executeDB(const DatabaseBlock& block);
    bool executeSQL(std::string_view sql, const std::vector<qx::Value>& arguments = {});
    std::optional<std::string> executeScalarWithSQL(std::string_view sql,
                                                    const std::vector<qx::Value>& arguments = {});
    // Begin, block, then commit when it answers true and roll back otherwise; inside a running
    // transaction the block just runs in it. When the begin fails (another connection holds
    // the file) the block does not run, so its writes never land outside a transaction.
    // Answers whether the block's work was committed (inside a running transaction: the
    // block's answer).
    bool executeForTransaction(const std::function<bool(DBHelper& helper)>& block);
    // Runs block on the global queue of default priority.
    void asyncBlock(std::function<void()> block);

    // --- encryption key (the SQLite in use has no cipher: these answer false)
    bool setKey(const std::string& key);
    bool rekey(const std::string& key);
    bool setEncryptionKey(const std::string& key) { return setKey(key); }
    std::string encryptionKey() const;

    // --- idle close and vacuum
    void setAutoCloseDBTime(std::int64_t seconds);
    std::int64_t autoCloseDBDelayTime() const { return autoCloseDBDelayTime_; }
    bool enableAutoVacuum() const { return enableAutoVacuum_; }
    void setEnableAutoVacuum(bool value) { enableAutoVacuum_ = value; }
    bool runingAutoActionsTimer() const { return runingAutoActionsTimer_; }
    void startAutoActionsTimer();
    void runAutoCloseDBConnection();
    void runAutoVacuumAction();
    // How many timer ticks have run (lets tests wait for one).
    std::uint64_t autoActionsTickCount() const { return tickCount_; }
    static constexpr std::int64_t kAutoActionsInterval = 10;
    static constexpr std::int64_t kVacuumInterval = 259200;
    static constexpr const char* kVacuumRecordFileName = "db-auto-vacuum.plist";

    // --- tables
    bool createTableWithModelClass(Cls cls);
    bool _createTableWithModelClass(Cls cls, const std::string& tableName);
    bool getTableCreatedWithTableName(const std::string& tableName);
    bool getTableCreatedWithClass(Cls cls);
    void fixSqlColumnsWithClass(Cls cls, const std::string& tableName);
    bool dropTableWithTableName(const std::string& tableName);
    bool dropTableWithClass(Cls cls);
    void dropAllTable();
    static bool clearTableData(Cls cls);
    static void clearNoneImage(Cls cls, const std::vector<std::string>& columns);
    static void clearNoneData(Cls cls, const std::vector<std::string>& columns);
    // type 1: image files, 2: data files. Runs on a background queue; done (optional) is
    // called there when the sweep ends.
    static void clearFileWithTable(Cls cls, const std::vector<std::string>& columns, int type,
                                   std::function<void()> done = {});
    std::vector<std::string> createdTableNames() const;
    // The table check before a statement: creates or widens the table on its first use.
    void checkTable(Cls cls, const std::string& tableName);

    // --- where clauses, counts and searches
    // " col=? and other in(?,?)" for a map; the values go to values. Empty when a column name
    // is not a plain identifier (the caller then fails).
    static std::optional<std::string> dictionaryToSqlWhere(const qx::Dictionary& where,
                                                           std::vector<qx::Value>& values);
    // Appends " where ..." for a non-empty condition and answers its arguments; none when the
    // condition is unusable (the statement must not run).
    static std::optional<std::vector<qx::Value>> extractQuery(std::string& sql,
                                                              const DBWhere& where);
    static void sqlString(std::string& sql, const std::string& groupBy, const std::string& orderBy,
                          std::int64_t offset, std::int64_t count);
    std::int64_t rowCount(Cls cls, const DBWhere& where);
    std::int64_t rowCountWithTableName(const std::string& tableName, const DBWhere& where);
    std::int64_t _rowCountWithTableName(const std::string& tableName, const DBWhere& where,
                                        const qx::runtime::ClassInfo* cls);
    void rowCount(Cls cls, const DBWhere& where, std::function<void(std::int64_t)> callback);
    bool isExistsWithTableName(const std::string& tableName, const DBWhere& where);
    bool isExistsClass(Cls cls, const DBWhere& where);
    bool isExistsModel(const qx::Object& object);

    qx::Array searchBaseWithParams(const DBQueryParams& params);
    qx::Array searchBase(Cls cls, const qx::Value& columns, const DBWhere& where,
                         const std::string& orderBy, std::int64_t offset, std::int64_t count);
    qx::Array search(Cls cls, const DBWhere& where, const std::string& orderBy, std::int64_t offset,
                     std::int64_t count);
    void search(Cls cls, const DBWhere& where, const std::string& orderBy, std::int64_t offset,
                std::int64_t count, std::function<void(const qx::Array&)> callback);
    qx::Array searchColumn(Cls cls, const qx::Value& columns, const DBWhere& where,
                           const std::string& orderBy, std::int64_t offset, std::int64_t count);
    std::shared_ptr<qx::Object> searchSingle(Cls cls, const DBWhere& where,
                                             const std::string& orderBy);
    qx::Array searchWithParams(const DBQueryParams& params);
    std::string replaceTableNameIfNeeded(const std::string& sql, const qx::runtime::ClassInfo* cls);
    // Hand-written SQL ("@t" stands for the class's table); rows become objects of cls, or
    // dictionaries without a class.
    qx::Array searchWithSQL(const std::string& sql, const qx::runtime::ClassInfo* cls,
                            const std::vector<qx::Value>& arguments = {});
    qx::Array searchWithRAWSQL(const std::string& sql, const qx::runtime::ClassInfo* cls,
                               const std::vector<qx::Value>& arguments = {});
    qx::Array executeResult(SQLResultSet& set, const qx::runtime::ClassInfo* cls,
                            const std::optional<std::string>& tableName);
    static qx::Array executeOneColumnResult(SQLResultSet& set);

    // --- inserts, updates and deletes
    // The value bound to a column: numbers to numeric columns as SQLite numbers (an unsigned
    // 64-bit value as the same 64 bits, NaN as the text "nan", since SQLite would store NULL;
    // SQLite itself keeps -0.0 as 0),
    // anything else as modelGetValue gives it. *unstorable is set for a value the column cannot
    // hold; the write must then fail rather than store NULL.
    static qx::Value modelValueWithProperty(const DBProperty& property, const qx::Object& object,
                                            bool* unstorable = nullptr);
    // " k1=? and k2=? " with the key values appended to values; empty when no key has a value.
    static std::string primaryKeyWhereSQLWithModel(const qx::Object& object,
                                                   std::vector<qx::Value>& values);
    bool insertToDB(qx::Object& object);
    // Saves every object (null entries skipped) as insertToDB does, in one transaction (or the
    // running one), with one prepared statement per class, table and column set, reused for
    // every object that writes those columns (DBHelperBulk.cpp). Stops at the first object that
    // fails and answers false; its own transaction then stores nothing.
    bool insertToDBWithObjects(std::span<qx::Object* const> objects);
    bool insertWhenNotExists(qx::Object& object);
    // Logs that a column's value cannot be stored (the write then fails); answers false.
    static bool refuseUnstorable(const qx::runtime::ClassInfo& cls, const DBProperty& property);
    bool updateToDB(qx::Object& object, const DBWhere& where);
    bool deleteToDB(qx::Object& object);
    bool updateToDB(Cls cls, const DBWhere& set, const DBWhere& where);
    bool updateToDBWithTableName(const std::string& tableName, const DBWhere& set,
                                 const DBWhere& where);
    bool deleteWithClass(Cls cls, const DBWhere& where);
    bool deleteWithTableName(const std::string& tableName, const DBWhere& where);
    void insertToDB(std::shared_ptr<qx::Object> object, std::function<void(bool)> callback);
    void insertWhenNotExists(std::shared_ptr<qx::Object> object,
                             std::function<void(bool)> callback);
    void updateToDB(std::shared_ptr<qx::Object> object, DBWhere where,
                    std::function<void(bool)> callback);
    void deleteToDB(std::shared_ptr<qx::Object> object, std::function<void(bool)> callback);
    void deleteWithClass(Cls cls, DBWhere where, std::function<void(bool)> callback);

    // A table name is used only when made of [A-Za-z0-9_-] (logged otherwise).
    static bool isValidTableName(const std::string& tableName);
    // A column name in SQL text must be a plain identifier [A-Za-z0-9_].
    static bool isValidColumnName(const std::string& columnName);
    // The table name as written into SQL (quoted when it holds a "-").
    static std::string sqlTableName(const std::string& tableName);

private:
    friend class DBHelperReentrantLock;
    bool lockHeldByThisThread() const;
    bool _updateToDBWithTableName(const std::string& tableName, const DBWhere& set,
                                  const DBWhere& where, const qx::runtime::ClassInfo* cls);
    bool _deleteWithTableName(const std::string& tableName, const DBWhere& where,
                              const qx::runtime::ClassInfo* cls);
    std::string tableFor(const qx::Object& object, Cls cls) const;
    // What a write of one record needs: its class, column list and table; none when the
    // record has no mapped class, no columns or no usable table name.
    struct WriteTarget {
        const qx::runtime::ClassInfo* cls;
        std::shared_ptr<DBModelInfos> infos;
        std::string table;
    };
    std::optional<WriteTarget> writeTargetFor(const qx::Object& object) const;
    // The statement text and column binder of a single save, per class, column list and table
    // (defined with insertToDB); made on first use, kept under the helper's lock.
    struct InsertPlan;
    std::shared_ptr<InsertPlan> insertPlanFor(const WriteTarget& target);
    std::vector<std::shared_ptr<InsertPlan>> insertPlans_;
    std::shared_ptr<DBHelper> self();
    void tick();

    mutable std::recursive_mutex threadLock_;
    // Guards dbPath_ for readers that do not hold the helper's lock (the registry reads every
    // helper's path while holding its monitor; taking threadLock_ there could wait on a busy helper
    // whose database block is itself waiting for the registry). Written under both locks.
    mutable std::mutex pathMutex_;
    std::shared_ptr<SQLDatabaseQueue> bindingQueue_;
    SQLDatabase* usingdb_ = nullptr;
    std::string dbPath_;
    std::string encryptionKey_;
    std::vector<std::string> createdTableNames_;
    std::atomic<bool> enableAutoVacuum_{true};
    std::atomic<bool> runingAutoActionsTimer_{false};
    std::atomic<bool> inAutoReleasePool_{false};
    std::atomic<std::int64_t> autoCloseDBDelayTime_{15};
    qx::dispatch::TimePoint lastExecuteDBTime_{};
    std::atomic<std::uint64_t> tickCount_{0};
};
