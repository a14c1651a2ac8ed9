/*
 * Keeps a connection to a database file and runs SQL on it for callers on different threads.
 * initWithDBPath finds a live helper in a process-wide list of weak entries, or makes and
 * registers one. Statements, transactions and keys go through executeDB, which opens the queue
 * when it is closed, lets nested calls reuse the running connection, and notes the time of use.
 * That time drives a timer whose tick first vacuums and then closes an idle connection; the next
 * executeDB opens it again.
 */
#include "storage/orm/DBHelper.h"

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "storage/orm/DBHelperReentrantLock.h"
#include "storage/orm/DBUtils.h"
#include "storage/sql/SQLDatabase.h"
#include "storage/sql/SQLDatabaseQueue.h"
#include "storage/sql/SQLResultSet.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;
using qx::Value;

namespace {

// SQLITE_OPEN_READWRITE | CREATE | NOMUTEX | PRIVATECACHE (the platform's no-file-protection
// bit has no meaning here).
constexpr int kOpenFlags = 0x48006;

std::atomic<bool> gNullIsEmpty{false};

// The helpers whose lock the calling thread holds while it runs one of their database blocks.
thread_local std::vector<const DBHelper*> helpersLockedByThisThread;

// Weak entries, so being listed does not keep a helper alive. No path is stored beside them
// because setDBPath can change it; a look-up asks each helper for its current one.
struct Registry {
    std::mutex monitor;
    std::vector<std::weak_ptr<DBHelper>> helpers;
};
// Never destroyed: the static helper in getUsingDBHelper is released at process exit, and its
// destructor still needs this monitor.
Registry& registry() {
    static Registry* r = new Registry();
    return *r;
}
std::mutex& creationMonitor() {
    static std::mutex* m = new std::mutex();
    return *m;
}

// Makes different spellings of one file compare equal: in /data, "x/../a.db" and "a.db" both give
// "/data/a.db". The weak form is used because the database file may not exist yet. If resolving
// fails, the path is only tidied as text or returned as given.
std::string canonicalPath(const std::string& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) return path;
    fs::path canonical = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal().string() : canonical.string();
}

// Measures idle time only. The vacuum record outlives the process and so uses the calendar time of
// absoluteNow.
qx::dispatch::TimePoint clockNow() {
    return qx::dispatch::Clock::current()->now();
}

// Whole seconds since 2001-01-01 (the platform's absolute time).
std::int64_t absoluteNow() {
    return static_cast<std::int64_t>(qx::Date::now().timeIntervalSinceReferenceDate());
}

// The vacuum record: database file name -> absolute seconds of its last vacuum, kept in the
// caches directory and written back whole after every change. Shared by every helper.
class VacuumRecord {
public:
    static VacuumRecord& shared() {
        static VacuumRecord* r = new VacuumRecord();
        return *r;
    }
    std::mutex semaphore;

    // Caller holds semaphore. Loaded once per caches directory (tests move HOME).
    qx::Dictionary& record() {
        std::string path = filePath();
        if (path != loadedPath_) {
            loadedPath_ = path;
            record_ = load(path, writable_);
        }
        return record_;
    }
    // Caller holds semaphore and has called record() first, since that sets both loadedPath_ and
    // writable_.
    void write() {
        if (!writable_) return;
        qx::Paths::createDirectories(qx::Paths::cachesDirectory());
        auto data = qx::PropertyList::dataWithValue(Value(record_), qx::PropertyList::XML, nullptr);
        if (data) qx::Paths::writeFileAtomically(loadedPath_, qx::stringFromData(*data));
    }
    static std::string filePath() {
        return qx::Paths::cachesDirectory() + "/" + DBHelper::kVacuumRecordFileName;
    }

private:
    // A file that exists but cannot be read is set aside, never written over; while it cannot
    // be moved either, the record lives in memory only (`writable` false).
    static qx::Dictionary load(const std::string& path, bool& writable) {
        std::error_code error;
        auto bytes = qx::Paths::readFile(path, qx::Paths::kDefaultReadLimit, error);
        writable = true;
        // A missing file is the normal first run and leaves the record writable. After any other
        // read error it is writable only if the old file was moved away.
        if (!bytes && error != std::errc::no_such_file_or_directory)
            writable =
                !qx::Paths::setAside(path, "the database vacuum record",
                                     qx::Paths::readProblem(error, qx::Paths::kDefaultReadLimit))
                     .empty();
        if (!bytes) return {};
        auto value = qx::PropertyList::valueWithData(qx::dataFromString(*bytes), nullptr, nullptr);
        if (!value || !value->isDictionary()) return {};
        return *value->dictionary();
    }
    std::string loadedPath_;
    qx::Dictionary record_;
    bool writable_ = true;
};

} // namespace

// Looks only at a thread-local list, so it can be asked before threadLock_ is taken.
bool DBHelper::lockHeldByThisThread() const {
    return std::find(helpersLockedByThisThread.begin(), helpersLockedByThisThread.end(), this) !=
           helpersLockedByThisThread.end();
}

// --- creation and registry

DBHelper::DBHelper() : lastExecuteDBTime_(clockNow()) {}

DBHelper::~DBHelper() {
    {
        std::lock_guard lock(registry().monitor);
        auto& list = registry().helpers;
        // The last owner is already gone when a destructor runs, so this helper's own weak entry
        // counts as expired and is removed here too.
        list.erase(
            std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }),
            list.end());
    }
    if (bindingQueue_) bindingQueue_->close();
}

std::shared_ptr<DBHelper> DBHelper::initWithDBPath(const std::string& path) {
    if (DBUtils::checkStringIsEmpty(Value(path))) return nullptr;
    // Held from the look-up to the registration, so two threads asking for the same new path
    // cannot each make a helper. It is separate from the registry's monitor, which
    // dbHelperWithPath locks itself and which is not recursive.
    std::lock_guard creation(creationMonitor());
    if (auto existing = dbHelperWithPath(path, nullptr)) return existing;
    auto helper = std::make_shared<DBHelper>();
    helper->setDBPath(path);
    dbHelperWithPath(path, helper);
    return helper;
}

std::shared_ptr<DBHelper> DBHelper::initWithDBName(const std::string& name) {
    return initWithDBPath(getDBPathWithDBName(name));
}

std::shared_ptr<DBHelper> DBHelper::init() {
    return initWithDBName("RecordDB");
}

std::string DBHelper::layerDocumentsPath() {
    return qx::Paths::documentsDirectory();
}

std::string DBHelper::getDBPathWithDBName(const std::string& name) {
    std::string file = name;
    // The length test comes first because size() - 3 would wrap around for a shorter name.
    // "RecordDB" becomes "RecordDB.db", while "a.db" stays as it is.
    if (file.size() < 3 || file.compare(file.size() - 3, 3, ".db") != 0) file += ".db";
    std::string dir = layerDocumentsPath() + "/db";
    qx::Paths::createDirectories(dir);
    return dir + "/" + file;
}

std::shared_ptr<DBHelper> DBHelper::dbHelperWithPath(const std::string& path,
                                                     const std::shared_ptr<DBHelper>& save) {
    std::string wanted = canonicalPath(path);
    // The helpers locked while looking are let go only after the registry's lock: one whose
    // other owners all let go meanwhile (another thread) is destroyed by this thread, and its
    // destructor takes that lock.
    std::vector<std::shared_ptr<DBHelper>> seen;
    std::shared_ptr<DBHelper> found;
    std::lock_guard lock(registry().monitor);
    auto& list = registry().helpers;
    seen.reserve(list.size());
    for (auto it = list.begin(); it != list.end();) {
        auto helper = it->lock();
        if (!helper) {
            it = list.erase(it);
            continue;
        }
        if (!found && canonicalPath(helper->dbPath()) == wanted) found = helper;
        seen.push_back(std::move(helper));
        ++it;
    }
    // A helper is listed only when no live one has the path. The answer is then null, since found
    // names only a helper that was there before.
    if (save && !found) list.push_back(save);
    return found;
}

std::shared_ptr<DBHelper> DBHelper::getUsingDBHelper() {
    static std::shared_ptr<DBHelper> shared = init();
    return shared;
}

void DBHelper::setDBPath(const std::string& path) {
    DBHelperReentrantLock lock(*this);
    if (bindingQueue_ && dbPath_ == path) return;
    // The remembered key belonged to the previous file and must not be applied to the new one when
    // executeDB reopens the connection.
    encryptionKey_.clear();
    {
        std::lock_guard pathLock(pathMutex_);
        dbPath_ = path;
    }
    openDB();
}

void DBHelper::setDBName(const std::string& name) {
    setDBPath(getDBPathWithDBName(name));
}

std::string DBHelper::dbPath() const {
    std::lock_guard pathLock(pathMutex_);
    return dbPath_;
}

void DBHelper::setNullToEmpty(bool nullIsEmpty) {
    gNullIsEmpty = nullIsEmpty;
}
bool DBHelper::nullIsEmpty() {
    return gNullIsEmpty;
}

// --- connection

void DBHelper::openDB() {
    DBHelperReentrantLock lock(*this);
    if (bindingQueue_) {
        bindingQueue_->close();
        bindingQueue_.reset();
    }
    // The names describe the file as seen through the old connection, so the next use of each
    // table has to check it again. This happens even if the open below fails and bindingQueue_
    // stays null.
    createdTableNames_.clear();
    if (!DBUtils::createDirectoryWithFilePath(dbPath_)) return;
    bindingQueue_ = SQLDatabaseQueue::databaseQueueWithPath(dbPath_, kOpenFlags);
    if (!bindingQueue_) return;
    bindingQueue_->inDatabase([](SQLDatabase* db) {
        if (!db) return;
        db->setLogsErrors(false);
        db->setShouldCacheStatements(true);
    });
}

void DBHelper::closeDB() {
    DBHelperReentrantLock lock(*this);
    if (bindingQueue_) bindingQueue_->close();
    bindingQueue_.reset();
    // The first statement after the reopen checks every table again, not only the second.
    createdTableNames_.clear();
}

bool DBHelper::isDatabaseOpen() const {
    DBHelperReentrantLock lock(*this);
    return bindingQueue_ != nullptr;
}

// --- running database blocks under the helper's lock

void DBHelper::executeDB(const DatabaseBlock& block) {
    if (!block) return;
    // The order of the tests matters: usingdb_ is guarded by the lock, so it is read only once
    // this thread is known to hold it. A nested call runs directly on the current connection,
    // because entering the serial queue again from inside its own block would wait on itself.
    if (lockHeldByThisThread() && usingdb_) {
        block(*usingdb_);
        return;
    }
    std::lock_guard lock(threadLock_);
    if (usingdb_) {
        block(*usingdb_);
    } else {
        if (!bindingQueue_) {
            openDB();
            // A fresh connection knows no key, so the remembered one is set before the caller's
            // block issues its first statement.
            if (bindingQueue_ && !encryptionKey_.empty()) {
                std::string key = encryptionKey_;
                bindingQueue_->inDatabase([&key](SQLDatabase* db) {
                    if (db) db->setKey(key);
                });
            }
        }
        // If the open failed, the block is skipped without a report. Callers such as executeSQL
        // start from a failure result and change it only inside the block.
        if (bindingQueue_) {
            bindingQueue_->inDatabase([&](SQLDatabase* db) {
                if (!db) return;
                usingdb_ = db;
                helpersLockedByThisThread.push_back(this);
                // Undoes the two marks on every way out of the block, exceptions included; a stale
                // usingdb_ would send later calls to a connection no longer in use. Blocks of
                // different helpers nest strictly, so the last entry is this helper's.
                struct Leave {
                    DBHelper* helper;
                    ~Leave() {
                        helpersLockedByThisThread.pop_back();
                        helper->usingdb_ = nullptr;
                    }
                } leave{this};
                block(*db);
            });
        }
    }
    // Only the outermost call gets here, so idle time counts from the end of the whole block and
    // not from its nested statements.
    lastExecuteDBTime_ = clockNow();
    startAutoActionsTimer();
}

bool DBHelper::executeSQL(std::string_view sql, const std::vector<Value>& arguments) {
    bool ok = false;
    executeDB([&](SQLDatabase& db) {
        ok = arguments.empty() ? db.executeUpdate(sql) : db.executeUpdate(sql, arguments);
    });
    return ok;
}

// Empty when the connection cannot be opened, the query fails or it yields no row.
std::optional<std::string> DBHelper::executeScalarWithSQL(std::string_view sql,
                                                          const std::vector<Value>& arguments) {
    std::optional<std::string> result;
    executeDB([&](SQLDatabase& db) {
        auto set = arguments.empty() ? db.executeQuery(sql) : db.executeQuery(sql, arguments);
        if (!set) return;
        if (set->columnCount() > 0 && set->next()) result = set->stringForColumnIndex(0);
        set->close();
    });
    return result;
}

bool DBHelper::executeForTransaction(const std::function<bool(DBHelper&)>& block) {
    bool committed = false;
    executeDB([&](SQLDatabase& db) {
        // An inner call neither commits nor rolls back. If its block answers false, its writes
        // stay in the outer transaction, whose own block decides their fate.
        if (db.isInTransaction()) {
            committed = block && block(*this);
            return;
        }
        if (!db.beginTransaction()) return;
        bool commit = block ? block(*this) : false;
        // A commit that fails goes on to the rollback, so the connection is not left inside an
        // open transaction.
        if (commit && db.commit()) {
            committed = true;
            return;
        }
        db.rollback();
        // Tables created inside the transaction are gone again: check them anew.
        createdTableNames_.clear();
    });
    return committed;
}

void DBHelper::asyncBlock(std::function<void()> block) {
    if (block) qx::dispatch::Queue::global()->async(std::move(block));
}

// --- encryption key

bool DBHelper::setKey(const std::string& key) {
    DBHelperReentrantLock lock(*this);
    // Kept even when the connection is closed and the answer is false: executeDB applies it at the
    // next open. An empty key is kept too, which makes that open set none.
    encryptionKey_ = key;
    if (!bindingQueue_ || key.empty()) return false;
    bool ok = false;
    executeDB([&](SQLDatabase& db) { ok = db.setKey(key); });
    return ok;
}

bool DBHelper::rekey(const std::string& key) {
    DBHelperReentrantLock lock(*this);
    encryptionKey_ = key;
    if (!bindingQueue_ || key.empty()) return false;
    bool ok = false;
    executeDB([&](SQLDatabase& db) { ok = db.rekey(key); });
    return ok;
}

std::string DBHelper::encryptionKey() const {
    DBHelperReentrantLock lock(*this);
    return encryptionKey_;
}

// --- idle close and vacuum

std::shared_ptr<DBHelper> DBHelper::self() {
    return std::static_pointer_cast<DBHelper>(weak_from_this().lock());
}

void DBHelper::setAutoCloseDBTime(std::int64_t seconds) {
    // 0 turns the idle close off. The timer still runs while automatic vacuum is enabled.
    autoCloseDBDelayTime_ = seconds < 1 ? 0 : seconds;
    startAutoActionsTimer();
}

void DBHelper::startAutoActionsTimer() {
    if (autoCloseDBDelayTime_ == 0 && !enableAutoVacuum_) return;
    // The exchange lets one caller arm the timer; the others see true and leave. The flag stays
    // set until tick clears it, so at most one tick is pending.
    if (runingAutoActionsTimer_.exchange(true)) return;
    std::weak_ptr<DBHelper> weak = self();
    // A helper not owned by a shared_ptr cannot be watched weakly, so the flag is given back and
    // no timer starts.
    if (weak.expired()) {
        runingAutoActionsTimer_ = false;
        return;
    }
    // The weak capture lets a helper be destroyed while a tick is pending; that tick then does
    // nothing.
    qx::dispatch::after(std::chrono::seconds(kAutoActionsInterval), qx::dispatch::Queue::global(),
                        [weak] {
                            if (auto helper = weak.lock()) helper->tick();
                        });
}

void DBHelper::tick() {
    std::lock_guard lock(threadLock_);
    // Vacuum goes first because it needs an open connection. When it runs, its statement renews
    // the time of use, so the close waits for a later tick.
    runAutoVacuumAction();
    runAutoCloseDBConnection();
    runingAutoActionsTimer_ = false;
    // Armed again only while a connection is open. After a close the ticking stops until executeDB
    // or setAutoCloseDBTime starts it again.
    if (bindingQueue_) startAutoActionsTimer();
    ++tickCount_;
}

void DBHelper::runAutoCloseDBConnection() {
    DBHelperReentrantLock lock(*this);
    std::int64_t delay = autoCloseDBDelayTime_;
    // Ticks come every 10 seconds, so closing can lag behind the delay. With a delay of 15 and the
    // last use at second 0, the tick at 10 leaves the connection open and the one at 20 closes it.
    if (bindingQueue_ && delay != 0 &&
        clockNow() - lastExecuteDBTime_ >= std::chrono::seconds(delay))
        closeDB();
}

void DBHelper::runAutoVacuumAction() {
    DBHelperReentrantLock lock(*this);
    if (!bindingQueue_ || !enableAutoVacuum_) return;
    // Vacuum rewrites the whole file while this helper's lock is held, so it waits until no block
    // has run for one full interval.
    if (clockNow() - lastExecuteDBTime_ < std::chrono::seconds(kAutoActionsInterval)) return;
    std::int64_t now = absoluteNow();
    std::string name = fs::path(dbPath_).filename().string();
    VacuumRecord& vacuum = VacuumRecord::shared();
    std::int64_t recorded = 0;
    {
        std::lock_guard semaphore(vacuum.semaphore);
        recorded = vacuum.record().get(name).int64Or(0);
        // A file with no entry starts its three days now instead of being vacuumed at once:
        // recorded becomes now, and the difference of 0 returns below.
        if (recorded == 0) {
            vacuum.record().set(name, Value(now));
            vacuum.write();
            recorded = now;
        }
    }
    // The record's semaphore is free during the vacuum, so other helpers can use the shared record
    // meanwhile.
    if (now - recorded < kVacuumInterval) return;
    executeSQL("vacuum");
    std::lock_guard semaphore(vacuum.semaphore);
    vacuum.record().set(name, Value(now));
    vacuum.write();
}

// --- names

bool DBHelper::isValidTableName(const std::string& tableName) {
    if (tableName.empty()) return false;
    // The unsigned type matters: std::isalnum is undefined for negative values, which bytes from
    // 0x80 up would be where char is signed.
    for (unsigned char c : tableName)
        if (!std::isalnum(c) && c != '_' && c != '-') {
            qx::Log::write("DBHelper: refused the table name " + tableName);
            return false;
        }
    return true;
}

bool DBHelper::isValidColumnName(const std::string& columnName) {
    if (columnName.empty()) return false;
    for (unsigned char c : columnName)
        if (!std::isalnum(c) && c != '_') {
            qx::Log::write("DBHelper: refused the column name " + columnName);
            return false;
        }
    return true;
}

// Without quotes SQLite would read a-b as a subtraction. Nothing is escaped, so the name must
// already have passed isValidTableName, which admits no quote character.
std::string DBHelper::sqlTableName(const std::string& tableName) {
    if (tableName.find('-') == std::string::npos) return tableName;
    return "\"" + tableName + "\"";
}

// Returns a copy made under the lock, so the caller can walk it while other threads open, close or
// check tables.
std::vector<std::string> DBHelper::createdTableNames() const {
    DBHelperReentrantLock lock(*this);
    return createdTableNames_;
}
