// Table creation and upgrade: a record class's table is created, or widened by the columns it
// lacks, on its first use after each open.
#include "platform/dispatch/Queue.h"
#include "platform/foundation/AsciiCase.h"
#include "storage/orm/DBHelper.h"
#include "storage/orm/DBHelperReentrantLock.h"
#include "storage/orm/DBModelClass.h"
#include "storage/orm/DBModelValues.h"
#include "storage/orm/DBUtils.h"
#include "storage/sql/SQLDatabase.h"
#include "storage/sql/SQLResultSet.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

using qx::Value;
using qx::runtime::ClassInfo;

namespace {
// "(len)", NOT NULL, CHECK and DEFAULT as written after a column's name and type.
void appendAttributes(std::string& def, const DBProperty& p, bool withUnique) {
    // A length is written for text columns only: a length of 20 gives "(20)" directly behind the
    // type, so this has to come before the other attributes.
    if (p.sqlColumnType == "text" && p.length > 0) def += "(" + std::to_string(p.length) + ")";
    if (p.isNotNull) def += " NOT NULL";
    // SQLite can't add a UNIQUE column to an existing table, so fixSqlColumnsWithClass passes
    // false here and only a new table gets the constraint.
    if (withUnique && p.isUnique) def += " UNIQUE";
    if (p.checkValue) def += " CHECK(" + *p.checkValue + ")";
    if (p.defaultValue) def += " DEFAULT " + *p.defaultValue;
}
// An identifier taken from the file itself, quoted for SQL.
std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}
} // namespace

// The list of known names makes repeated calls cheap. The lock is held through the creation, so
// two threads can't both find the name absent and set up the table; the code called from here may
// ask for the lock again because it is re-entrant. A failed creation isn't recorded and is tried
// again on the next call, and nothing is reported to the caller.
void DBHelper::checkTable(Cls cls, const std::string& tableName) {
    DBHelperReentrantLock lock(*this);
    if (std::find(createdTableNames_.begin(), createdTableNames_.end(), tableName) ==
        createdTableNames_.end())
        _createTableWithModelClass(cls, tableName);
}

bool DBHelper::createTableWithModelClass(Cls cls) {
    return _createTableWithModelClass(cls, DBModelClass::getTableName(cls));
}

// An existing table is recorded and widened, a new one is built from the class's properties. Names
// go into the SQL as text, so one rejected name ends the call with false before anything is
// created.
bool DBHelper::_createTableWithModelClass(Cls cls, const std::string& tableName) {
    if (tableName.empty() || !isValidTableName(tableName)) return false;
    if (getTableCreatedWithTableName(tableName)) {
        {
            // Recorded before the columns are checked, so a hook that comes back through
            // checkTable for this table returns at once instead of starting over.
            DBHelperReentrantLock lock(*this);
            if (std::find(createdTableNames_.begin(), createdTableNames_.end(), tableName) ==
                createdTableNames_.end())
                createdTableNames_.push_back(tableName);
        }
        fixSqlColumnsWithClass(cls, tableName);
        return true;
    }
    auto infos = DBModelClass::getModelInfos(cls);
    if (infos->count() == 0) return false;
    auto alias = infos->db_rowidAliasName();
    std::string columns;
    for (std::size_t i = 0; i < infos->count(); ++i) {
        auto p = infos->objectWithIndex(i);
        // The class's hook runs before the name and type are read, so changes it makes to the
        // property reach the definition.
        DBModelClass::columnAttributeWithProperty(cls, *p);
        if (!isValidColumnName(p->sqlColumnName)) return false;
        std::string def = p->sqlColumnName + " " + p->sqlColumnType;
        appendAttributes(def, *p, true);
        // This makes the column SQLite's own row id under another name. It is also the table's
        // primary key, and a table can have only one, so the separate key clause below is written
        // only without an alias: for keys a and b it is ",primary key(a,b)".
        if (alias && *alias == p->sqlColumnName) def += " primary key autoincrement";
        if (!columns.empty()) columns += ",";
        columns += def;
    }
    std::string keyClause;
    if (!alias && !infos->primaryKeys().empty()) {
        keyClause = ",primary key(";
        for (std::size_t i = 0; i < infos->primaryKeys().size(); ++i) {
            if (!isValidColumnName(infos->primaryKeys()[i])) return false;
            keyClause += (i ? "," : "") + infos->primaryKeys()[i];
        }
        keyClause += ")";
    }
    bool ok = executeSQL("CREATE TABLE IF NOT EXISTS " + sqlTableName(tableName) + "(" + columns +
                         keyClause + ")");
    if (ok) {
        {
            DBHelperReentrantLock lock(*this);
            if (std::find(createdTableNames_.begin(), createdTableNames_.end(), tableName) ==
                createdTableNames_.end())
                createdTableNames_.push_back(tableName);
        }
        // The name is recorded by now, so the hook can use the new table through this helper
        // without setting off another creation.
        DBModelClass::dbDidCreateTable(cls, *this, tableName);
    }
    return ok;
}

bool DBHelper::getTableCreatedWithTableName(const std::string& tableName) {
    bool exists = false;
    executeDB([&](SQLDatabase& db) {
        auto set =
            db.executeQuery("select count(name) from sqlite_master where type='table' and name=?",
                            {Value(tableName)});
        if (!set) return;
        if (set->next()) exists = set->intForColumnIndex(0) > 0;
        set->close();
    });
    return exists;
}

bool DBHelper::getTableCreatedWithClass(Cls cls) {
    return getTableCreatedWithTableName(DBModelClass::getTableName(cls));
}

// Compares the class's properties with the table's present columns and adds those that are absent.
// Columns the class no longer has stay as they are.
void DBHelper::fixSqlColumnsWithClass(Cls cls, const std::string& tableName) {
    if (!isValidTableName(tableName)) return;
    auto infos = DBModelClass::getModelInfos(cls);
    Columns added;
    executeDB([&](SQLDatabase& db) {
        // The columns as they are now, read by stepping the schema query: the column list of a
        // prepared statement that is never stepped is the one of its preparation, and a cached
        // one outlives schema changes (an earlier widening, a rolled-back transaction).
        std::set<std::string> existing;
        auto set = db.getTableSchema(tableName);
        if (!set) return;
        while (set->next())
            existing.insert(qx::asciiLowercase(set->stringForColumn("name").value_or("")));
        set->close();
        if (existing.empty()) return; // no such table (dropped meanwhile): nothing to widen
        for (std::size_t i = 0; i < infos->count(); ++i) {
            auto p = infos->objectWithIndex(i);
            std::string name = qx::asciiLowercase(p->sqlColumnName);
            if (name == "rowid" || existing.count(name) || !isValidColumnName(p->sqlColumnName))
                continue;
            std::string def = p->sqlColumnName + " " + p->sqlColumnType;
            DBModelClass::columnAttributeWithProperty(cls, *p);
            appendAttributes(def, *p, false);
            // The value for rows that were there before the column: outside text columns, the
            // property's default or else 0.
            std::string fill = p->defaultValue ? *p->defaultValue : "0";
            if (p->sqlColumnType == "text") fill = nullIsEmpty() ? "''" : "null";
            // A column that can't be added is skipped without stopping the others, and the hook
            // below isn't told of it.
            if (!db.executeUpdate("alter table " + sqlTableName(tableName) + " add column " + def))
                continue;
            db.executeUpdate("update " + sqlTableName(tableName) + " set " + p->sqlColumnName +
                             "=" + fill);
            added.push_back(p);
        }
    });
    if (!added.empty()) DBModelClass::dbDidAlterTable(cls, *this, tableName, added);
}

bool DBHelper::dropTableWithTableName(const std::string& tableName) {
    if (DBUtils::checkStringIsEmpty(Value(tableName)) || !isValidTableName(tableName)) return false;
    // A table that doesn't exist counts as dropped.
    if (!getTableCreatedWithTableName(tableName)) return true;
    bool ok = executeSQL("drop table " + sqlTableName(tableName));
    DBHelperReentrantLock lock(*this);
    // Forgetting the name makes the next checkTable look at the file again. If the drop failed,
    // that check just finds the table and records it once more.
    createdTableNames_.erase(
        std::remove(createdTableNames_.begin(), createdTableNames_.end(), tableName),
        createdTableNames_.end());
    return ok;
}

bool DBHelper::dropTableWithClass(Cls cls) {
    return dropTableWithTableName(DBModelClass::getTableName(cls));
}

void DBHelper::dropAllTable() {
    executeDB([&](SQLDatabase& db) {
        std::vector<std::string> names;
        auto set = db.executeQuery("select name from sqlite_master where type='table'");
        if (set) {
            while (set->next())
                if (auto name = set->stringForColumnIndex(0)) names.push_back(*name);
            // The names are collected and the query closed before the first drop, because SQLite
            // refuses to drop a table while a statement on the same connection is still reading.
            set->close();
        }
        for (const auto& name : names)
            if (name.rfind("sqlite_", 0) != 0) db.executeUpdate("drop table " + quoted(name));
        createdTableNames_.clear();
    });
}

bool DBHelper::clearTableData(Cls cls) {
    // Works on the helper the class is bound to, which need not be this one, and deletes with an
    // empty condition, that is, every row. The table itself stays.
    auto helper = DBModelClass::getUsingDBHelper(cls);
    return helper && helper->deleteWithClass(cls, DBWhere());
}

void DBHelper::clearNoneImage(Cls cls, const std::vector<std::string>& columns) {
    clearFileWithTable(cls, columns, 1);
}

void DBHelper::clearNoneData(Cls cls, const std::vector<std::string>& columns) {
    clearFileWithTable(cls, columns, 2);
}

// Deletes the files in the class's image folder (type 1) or data folder (type 2) that no row names
// in the given columns. The columns must include every one that refers to files in that folder,
// since a file named only in another column counts as unused. The work is queued in the
// background, so the call returns before it is done.
void DBHelper::clearFileWithTable(Cls cls, const std::vector<std::string>& columns, int type,
                                  std::function<void()> done) {
    const ClassInfo* c = &cls;
    qx::dispatch::Queue::global(qx::dispatch::Priority::Background)
        ->async([c, columns, type, done] {
            // Its destructor calls the callback on every way out of the block, the early returns
            // included, so the callback tells that the work has ended, not that files were
            // deleted.
            struct Done {
                const std::function<void()>& done;
                ~Done() {
                    if (done) done();
                }
            } finish{done};
            const char* marker = "DBTestDirFilename111";
            std::string path;
            if (type == 1)
                path = DBModelValues::getDBImagePathWithName(*c, marker);
            else if (type == 2)
                path = DBModelValues::getDBDataPathWithName(*c, marker);
            else
                return;
            // The path is built for a made-up file name, and cutting that name off leaves the
            // folder with its trailing separator: "imgs/DBTestDirFilename111" has 25 characters,
            // the name 20, so "imgs/" remains. The deletion below joins folder and file name
            // directly and needs that separator.
            std::string dir = path.substr(0, path.size() - std::string(marker).size());
            if (DBUtils::checkStringIsEmpty(Value(dir)) || columns.empty()) return;
            // Listed before the table is read: a file that arrives later isn't in the list and so
            // can't be taken for an unused one.
            auto names = DBUtils::getFilenamesWithDir(dir);
            if (!names) return;
            std::string table = DBModelClass::getTableName(*c);
            auto helper = DBModelClass::getUsingDBHelper(*c);
            if (!helper || !isValidTableName(table)) return;
            // For columns a and b this selects "a,b" where a or b is not ''. NULL compared with ''
            // is not true, so rows with nothing in these columns drop out.
            std::string select, where;
            for (const auto& column : columns) {
                if (!isValidColumnName(column)) return;
                select += (select.empty() ? "" : ",") + column;
                where += (where.empty() ? "" : " or ") + std::string(" ") + column + " != '' ";
            }
            helper->checkTable(*c, table);
            bool queried = false;
            std::set<std::string> used;
            helper->executeDB([&](SQLDatabase& db) {
                auto set = db.executeQuery("select " + select + " from " + sqlTableName(table) +
                                           " where " + where);
                if (!set) return;
                queried = true;
                // Values of all the columns go into one set, so a single mention in one of them
                // keeps a file. They are compared with the bare file names exactly as stored.
                while (set->next())
                    for (int i = 0; i < static_cast<int>(columns.size()); ++i)
                        if (auto v = set->stringForColumnIndex(i);
                            v && !DBUtils::checkStringIsEmpty(Value(*v)))
                            used.insert(*v);
                set->close();
            });
            // Without a good answer from the table nothing is known to be orphaned.
            if (!queried) return;
            for (const auto& name : *names)
                if (!used.count(name)) DBUtils::deleteWithFilepath(dir + name);
        });
}
