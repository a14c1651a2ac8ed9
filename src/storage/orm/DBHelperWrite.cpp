// Inserts ("replace into"), updates and deletes, each with bound values.
#include "platform/foundation/Log.h"
#include "storage/orm/DBColumnBinder.h"
#include "storage/orm/DBHelper.h"
#include "storage/orm/DBHelperReentrantLock.h"
#include "storage/orm/DBInsertShape.h"
#include "storage/orm/DBModelClass.h"
#include "storage/orm/DBModelObjectState.h"
#include "storage/orm/DBModelValues.h"
#include "storage/orm/DBUtils.h"
#include "storage/sql/SQLDatabase.h"
#include "storage/sql/SQLResultSet.h"
#include "storage/sql/SQLStatement.h"

#include <cmath>
#include <optional>

using qx::Value;
using qx::runtime::ClassInfo;

// A value the column cannot hold fails the whole write, with a word in the log.
bool DBHelper::refuseUnstorable(const ClassInfo& cls, const DBProperty& property) {
    // Names the class and column but leaves the value itself out of the log.
    qx::Log::write("DBHelper: " + cls.name() + "." + property.sqlColumnName +
                   " holds a value the database cannot store (a non-finite number or text "
                   "that is not UTF-8 inside a list or map); the record is not written");
    return false;
}

// A record can carry its own table name in its attachments, and a non-empty one wins over the name
// its class gives. The result is not checked here; writeTargetFor does that before the name
// reaches any SQL.
std::string DBHelper::tableFor(const qx::Object& object, Cls cls) const {
    auto* attachments = qx::runtime::attachmentsOf(object);
    if (attachments && !attachments->db_tableName.empty()) return attachments->db_tableName;
    return DBModelClass::getTableName(cls);
}

// Produces the value to bind for one column, from one of three sources: the class's hook for a
// calculated column, the runtime accessor for an integer or double column, or modelGetValue for
// the rest. The unstorable pointer is passed on to modelGetValue alone, so a caller that wants the
// flag sets it to false first, as updateToDB does for each column.
Value DBHelper::modelValueWithProperty(const DBProperty& property, const qx::Object& object,
                                       bool* unstorable) {
    Value v;
    if (property.isUserCalculate()) {
        // A calculated column is asked of the class even if it also has an accessor, so this test
        // must come first.
        v = DBModelClass::userGetValueForModel(object, property);
    } else if (property.accessor &&
               (property.sqlColumnType == "integer" || property.sqlColumnType == "double")) {
        // A number bound to a numeric column keeps its exact value (the column's affinity
        // would turn its text into the same number, less exactly for doubles).
        v = property.accessor->get(object);
        // SQLite would store NaN as NULL: it goes as the text "nan", which reads back.
        auto n = v.number();
        if (n && n->isFloatingPoint() && std::isnan(n->doubleValue()))
            v = Value(std::string("nan"));
        else if (!n)
            v = DBModelValues::modelGetValue(object, property, unstorable);
    } else {
        v = DBModelValues::modelGetValue(object, property, unstorable);
    }
    // A missing value is never returned as nil: nullIsEmpty() decides between an empty string and
    // an SQL NULL.
    if (v.isNil()) return nullIsEmpty() ? Value(std::string()) : Value::null();
    return v;
}

// Builds the condition that finds a record by its primary key and appends the bound values to the
// caller's vector in the order of the placeholders. Keys a and b give " a=? and b=? ". The text is
// empty when no key contributes a condition, and callers must test for that before using it after
// "where".
std::string DBHelper::primaryKeyWhereSQLWithModel(const qx::Object& object,
                                                  std::vector<Value>& values) {
    const ClassInfo* cls = ClassInfo::of(object);
    if (!cls) return {};
    auto infos = DBModelClass::getModelInfos(*cls);
    std::string text;
    for (const std::string& key : infos->primaryKeys()) {
        // Key names are written into the SQL text, not bound, so a name that is not a valid column
        // name must not get through.
        if (DBUtils::checkStringIsEmpty(Value(key)) || !isValidColumnName(key)) continue;
        auto p = infos->objectWithSqlColumnName(key);
        if (!p) continue;
        Value v = p->type == DBProperty::kDBUserCalculate
                      ? DBModelClass::userGetValueForModel(object, *p)
                      : DBModelValues::modelGetValue(object, *p);
        if (v.isNil()) continue;
        // Each condition starts and ends with a space, so a bare "and" between two of them is
        // enough.
        if (!text.empty()) text += "and";
        text += " " + key + "=? ";
        values.push_back(std::move(v));
    }
    return text;
}

// Gathers what insert, update and delete of a single record need first: the class, its column list
// and a table name fit for SQL. It yields nothing when the class is unknown, has no columns or the
// table name is invalid, and the callers then return false before any class hook has run.
std::optional<DBHelper::WriteTarget> DBHelper::writeTargetFor(const qx::Object& object) const {
    const ClassInfo* cls = DBModelClass::classOf(object);
    if (!cls) return std::nullopt;
    auto infos = DBModelClass::getModelInfos(*cls);
    if (infos->count() == 0) return std::nullopt;
    std::string table = tableFor(object, *cls);
    if (DBUtils::checkStringIsEmpty(Value(table)) || !isValidTableName(table)) return std::nullopt;
    return WriteTarget{cls, std::move(infos), std::move(table)};
}

// What a single save of one class into one table writes: a statement text and binder for each
// of the class's column lists (DBInsertShape), made when first needed.
struct DBHelper::InsertPlan {
    // The class and the table together are what insertPlanFor looks a plan up by.
    const ClassInfo* cls = nullptr;
    std::string table;
    DBInsertShape shape;
    // Indexed by what is left out: 0 writes every column, 1 skips the row id, 2 skips the key, 3
    // skips both.
    std::optional<DBInsertShape::Statement> statements[4];

    // Returns a reference into this plan, so the caller has to hold the plan for as long as it
    // uses the statement. A later call with the same flags reuses the text and binder already
    // made: skipKey alone gives slot 2.
    const DBInsertShape::Statement& statement(bool skipKey, bool skipRowid) {
        auto& made = statements[(skipKey ? 2 : 0) + (skipRowid ? 1 : 0)];
        if (!made) made = shape.statement(table, skipKey, skipRowid);
        return *made;
    }
};

// Finds or makes the cached plan for a class and table. The list is searched in order, comparing
// the class by address and the table by name.
std::shared_ptr<DBHelper::InsertPlan> DBHelper::insertPlanFor(const WriteTarget& target) {
    // Held for the whole search, because an entry can be replaced or the list can grow while
    // another thread looks through it.
    DBHelperReentrantLock lock(*this);
    auto made = [&] {
        auto plan = std::make_shared<InsertPlan>();
        plan->cls = target.cls;
        plan->table = target.table;
        plan->shape = DBInsertShape::of(target.infos);
        return plan;
    };
    // A class whose records go to two tables has two entries, since the table name is part of each
    // statement's text.
    for (auto& plan : insertPlans_) {
        if (plan->cls != target.cls || plan->table != target.table) continue;
        // A class whose column list was made again gets a new plan in place of the old.
        if (plan->shape.infos != target.infos) plan = made();
        return plan;
    }
    insertPlans_.push_back(made());
    return insertPlans_.back();
}

// Writes one record with "replace into" and stores the new row id in the object. The order is:
// resolve the target, ask dbWillInsert, make sure of the table, then bind and step inside
// executeDB. Once the hook has agreed, every path ends in dbDidInserted, with false if the
// statement could not be made, bound or run.
bool DBHelper::insertToDB(qx::Object& object) {
    auto target = writeTargetFor(object);
    if (!target) return false;
    const ClassInfo* cls = target->cls;
    if (!DBModelClass::dbWillInsert(*cls, object)) return false;

    bool ok = false;
    {
        // The object counts as being inserted until this block closes, so the flag is already gone
        // when dbDidInserted runs.
        DBModelObjectState::InsertingScope inserting(object);
        checkTable(*cls, target->table);
        std::int64_t newRowId = 0;
        executeDB([&](SQLDatabase& db) {
            // Held here: a nested save (of a record this one refers to) may replace the entry.
            std::shared_ptr<InsertPlan> plan = insertPlanFor(*target);
            // The record's own values pick the column list: one with an empty integer key and no
            // row id uses the statement that omits both.
            const auto& variant =
                plan->statement(plan->shape.skipsKey(object), plan->shape.skipsRowid(object));
            // A column name that cannot be written into SQL stops the save here; ok is still
            // false.
            if (!variant.valid) return;
            auto statement = db.statementForUpdate(variant.sql);
            if (!statement) return;
            // Members are bound in place, without copies; a value that cannot be stored fails
            // the write before anything is stepped.
            if (!variant.binder.bind(db, *statement, *cls, object)) {
                statement->reset();
                return;
            }
            // The row id is read inside the same executeDB block, straight after the step, because
            // SQLite keeps one last insert row id per connection and a later insert would
            // overwrite it.
            ok = db.stepUpdate(*statement);
            if (ok) newRowId = db.lastInsertRowId();
        });
        if (ok) DBModelObjectState::setRowid(object, newRowId);
    }
    DBModelClass::dbDidInserted(*cls, object, ok);
    return ok;
}

// False has two meanings here: the record is already there, in which case insertToDB is not
// called, or the insert itself failed.
bool DBHelper::insertWhenNotExists(qx::Object& object) {
    if (isExistsModel(object)) return false;
    return insertToDB(object);
}

// Updates the rows for one record. The condition comes from the first of these that applies: a
// non-empty where given by the caller, the object's row id, or its primary key values. An update
// by row id that changes nothing is tried again by key.
bool DBHelper::updateToDB(qx::Object& object, const DBWhere& where) {
    auto target = writeTargetFor(object);
    if (!target) return false;
    const ClassInfo* cls = target->cls;
    const auto& infos = target->infos;
    const std::string& table = target->table;
    // A faulty where is refused before dbWillUpdate, so the class hooks hear nothing of it.
    if (where.error()) {
        qx::Log::write("DBHelper: refused a where: " + *where.error());
        return false;
    }
    if (!DBModelClass::dbWillUpdate(*cls, object)) return false;
    checkTable(*cls, table);

    std::string set;
    std::vector<Value> args;
    // Builds the "a=?,b=?" list and its values side by side; a column that is skipped must be left
    // out of both, or the later values would bind to the wrong placeholders.
    for (const auto& p : infos->columns()) {
        if (p->sqlColumnName.empty()) continue;
        // One bad column name fails the whole update. The will hook has already run, so the did
        // hook is told of the failure.
        if (!p->validColumnName) {
            DBModelClass::dbDidUpdated(*cls, object, false);
            return false;
        }
        bool unstorable = false;
        Value v = modelValueWithProperty(*p, object, &unstorable);
        if (unstorable) {
            refuseUnstorable(*cls, *p);
            DBModelClass::dbDidUpdated(*cls, object, false);
            return false;
        }
        // The row id is written only when it is positive and no row in the table has it yet. An
        // object holding 7 while row 7 exists leaves the column out, which also covers the usual
        // case of a row keeping its own id.
        if (p->sqlColumnName == "rowid") {
            std::int64_t id = v.int64Or(0);
            if (id <= 0 || rowCountWithTableName(table, DBWhere("rowid=?", {Value(id)})) > 0)
                continue;
        }
        set += (set.empty() ? "" : ",") + p->sqlColumnName + "=?";
        args.push_back(std::move(v));
    }
    std::string sql = "update " + sqlTableName(table) + " set " + set + " where ";
    std::int64_t rowid = DBModelObjectState::rowid(object);
    bool byRowId = false;
    // The set values are already in args, so the values of the condition go after them, matching
    // the order of the placeholders in the text.
    if (where.isText() && !where.isEmpty()) {
        sql += where.text();
        args.insert(args.end(), where.arguments().begin(), where.arguments().end());
    } else if (where.isMap() && !where.isEmpty()) {
        // args is handed over with the set values in it, so that the values of the map follow
        // them.
        auto text = dictionaryToSqlWhere(where.map(), args);
        if (!text) {
            DBModelClass::dbDidUpdated(*cls, object, false);
            return false;
        }
        sql += *text;
    } else if (rowid < 1) {
        // With no known row id the record is found by its key values, which are appended to args
        // directly.
        std::string condition = primaryKeyWhereSQLWithModel(object, args);
        // Without a condition there is nothing to tell which row is meant, so no SQL is run.
        if (condition.empty()) return false;
        sql += condition;
    } else {
        // The row id applies only while its row still carries this record's key: SQLite reuses
        // the row id of a deleted row, and a stale one must never overwrite another record.
        sql += " rowid=?";
        args.push_back(Value(rowid));
        byRowId = true;
    }
    std::vector<Value> keyValues;
    std::string keyCondition;
    // When "rowid" is the sole key, a key condition would only repeat the row id. It stays empty
    // then, and a stale row id has no fallback: the update fails.
    bool keyedByRowId = infos->primaryKeys() == std::vector<std::string>{"rowid"};
    if (byRowId && !keyedByRowId) {
        keyCondition = primaryKeyWhereSQLWithModel(object, keyValues);
        if (!keyCondition.empty()) {
            // The key condition starts with a space, so key id gives " rowid=? and id=? ", and its
            // values must follow the row id in args.
            sql += " and" + keyCondition;
            args.insert(args.end(), keyValues.begin(), keyValues.end());
        }
    }

    bool ok = false;
    executeDB([&](SQLDatabase& db) {
        ok = db.executeUpdate(sql, args);
        // Only an update by row id has to have changed a row. With a caller's where or a key
        // condition, the result of executeUpdate stands even if no row matched.
        if (!ok || !byRowId || db.changes() > 0) return;
        // The row id is stale (the row was deleted, or a "replace into" gave it a new one):
        // update the row by its key values instead, and bind the object to that row; with no
        // such row, fail.
        ok = false;
        if (keyCondition.empty()) return;
        // Drops the row id and the key values from the end so that just the set values remain.
        // With three set columns and one key, args holds five values and is cut to 5 - 1 - 1 = 3.
        args.resize(args.size() - keyValues.size() - 1);
        std::string byKey =
            "update " + sqlTableName(table) + " set " + set + " where " + keyCondition;
        std::vector<Value> all = args;
        all.insert(all.end(), keyValues.begin(), keyValues.end());
        // Here a count of zero is a failure, since neither the row id nor the key led to a row.
        if (!db.executeUpdate(byKey, all) || db.changes() == 0) return;
        ok = true;
        // Looks up the row id of the row found by key, so that the next update of this object goes
        // straight to it. The update has already succeeded, and ok stays true if this query gives
        // nothing.
        auto found = db.executeQuery(
            "select rowid from " + sqlTableName(table) + " where " + keyCondition, keyValues);
        if (found) {
            if (found->next()) DBModelObjectState::setRowid(object, found->longForColumnIndex(0));
            found->close();
        }
    });
    DBModelClass::dbDidUpdated(*cls, object, ok);
    return ok;
}

// Deletes the row of one record after dbWillDelete has agreed, by row id if the object has one and
// otherwise by its key values.
bool DBHelper::deleteToDB(qx::Object& object) {
    auto target = writeTargetFor(object);
    if (!target) return false;
    const ClassInfo* cls = target->cls;
    const std::string& table = target->table;
    if (!DBModelClass::dbWillDelete(*cls, object)) return false;
    checkTable(*cls, table);
    std::string sql = "delete from " + sqlTableName(table) + " where ";
    std::vector<Value> args;
    // A row id below 1 means none is known. That is also the state a successful delete leaves
    // behind, so a later update or delete of the same object goes by key.
    std::int64_t rowid = DBModelObjectState::rowid(object);
    if (rowid >= 1) {
        sql += "rowid = ?";
        args.push_back(Value(rowid));
    } else {
        std::string condition = primaryKeyWhereSQLWithModel(object, args);
        // With no key value to go by, nothing is deleted; the text would otherwise end in a bare
        // "where".
        if (condition.empty()) return false;
        sql += condition;
    }
    bool ok = executeSQL(sql, args);
    // The row id is free once the row is gone (SQLite hands it to the next insert).
    if (ok) DBModelObjectState::setRowid(object, 0);
    DBModelClass::dbDidDeleted(*cls, object, ok);
    return ok;
}

// An empty table name together with a class means the class's own table; passing the class also
// has that table checked before the update.
bool DBHelper::updateToDB(Cls cls, const DBWhere& set, const DBWhere& where) {
    return _updateToDBWithTableName({}, set, where, &cls);
}

// Without a class there is no column list to check the table against, so the name is used as given
// once it has passed validation.
bool DBHelper::updateToDBWithTableName(const std::string& tableName, const DBWhere& set,
                                       const DBWhere& where) {
    return _updateToDBWithTableName(tableName, set, where, nullptr);
}

// Shared by both bulk updates. It works on rows directly and calls no update hooks, and objects in
// memory that stand for those rows are not touched.
bool DBHelper::_updateToDBWithTableName(const std::string& tableName, const DBWhere& set,
                                        const DBWhere& where, const ClassInfo* cls) {
    std::string table = tableName.empty() && cls ? DBModelClass::getTableName(*cls) : tableName;
    if (DBUtils::checkStringIsEmpty(Value(table)) || !isValidTableName(table)) return false;
    // The set part goes into the SQL as text with placeholders, so a map or an empty set is
    // refused.
    if (!set.isText() || set.isEmpty()) return false;
    if (cls) checkTable(*cls, table);
    std::string sql = "update " + sqlTableName(table) + " set " + set.text() + " ";
    // extractQuery adds the condition to sql and returns the values to bind; no result means the
    // where was not usable, and the update is dropped.
    auto whereArgs = extractQuery(sql, where);
    if (!whereArgs) return false;
    std::vector<Value> args = set.arguments();
    // The set placeholders stand before those of the where in the text, so their values go first.
    args.insert(args.end(), whereArgs->begin(), whereArgs->end());
    return executeSQL(sql, args);
}

bool DBHelper::deleteWithClass(Cls cls, const DBWhere& where) {
    return _deleteWithTableName({}, where, &cls);
}

bool DBHelper::deleteWithTableName(const std::string& tableName, const DBWhere& where) {
    return _deleteWithTableName(tableName, where, nullptr);
}

// Shared by both bulk deletes. Like the bulk update it runs a single statement and calls none of
// the will or did hooks for the records it removes.
bool DBHelper::_deleteWithTableName(const std::string& tableName, const DBWhere& where,
                                    const ClassInfo* cls) {
    std::string table = tableName.empty() && cls ? DBModelClass::getTableName(*cls) : tableName;
    if (DBUtils::checkStringIsEmpty(Value(table)) || !isValidTableName(table)) return false;
    if (cls) checkTable(*cls, table);
    std::string sql = "delete from " + sqlTableName(table);
    // The condition is appended to sql here. If it cannot be made the delete must stop, because
    // sql still reads as a delete of the whole table.
    auto args = extractQuery(sql, where);
    if (!args) return false;
    return executeSQL(sql, *args);
}

// --- asynchronous forms: run on the global queue while the helper lives

void DBHelper::insertToDB(std::shared_ptr<qx::Object> object, std::function<void(bool)> callback) {
    // The block holds the helper weakly, so queued work does not keep it alive. If the helper is
    // gone by the time the block runs, nothing is written and the callback is not called.
    std::weak_ptr<DBHelper> weak = self();
    asyncBlock([weak, object, callback] {
        auto helper = weak.lock();
        if (!helper) return;
        // A null object is reported as false through the callback. The shared pointer in the
        // capture keeps the record alive until the block has run.
        bool ok = object && helper->insertToDB(*object);
        if (callback) callback(ok);
    });
}

void DBHelper::insertWhenNotExists(std::shared_ptr<qx::Object> object,
                                   std::function<void(bool)> callback) {
    std::weak_ptr<DBHelper> weak = self();
    asyncBlock([weak, object, callback] {
        auto helper = weak.lock();
        if (!helper) return;
        bool ok = object && helper->insertWhenNotExists(*object);
        if (callback) callback(ok);
    });
}

void DBHelper::updateToDB(std::shared_ptr<qx::Object> object, DBWhere where,
                          std::function<void(bool)> callback) {
    std::weak_ptr<DBHelper> weak = self();
    // The where is captured by value, so the caller's copy may change or go away once this
    // returns.
    asyncBlock([weak, object, where, callback] {
        auto helper = weak.lock();
        if (!helper) return;
        bool ok = object && helper->updateToDB(*object, where);
        if (callback) callback(ok);
    });
}

void DBHelper::deleteToDB(std::shared_ptr<qx::Object> object, std::function<void(bool)> callback) {
    std::weak_ptr<DBHelper> weak = self();
    asyncBlock([weak, object, callback] {
        auto helper = weak.lock();
        if (!helper) return;
        bool ok = object && helper->deleteToDB(*object);
        if (callback) callback(ok);
    });
}

void DBHelper::deleteWithClass(Cls cls, DBWhere where, std::function<void(bool)> callback) {
    std::weak_ptr<DBHelper> weak = self();
    // The class is captured by address, not copied, so it must still exist when the block runs.
    const ClassInfo* c = &cls;
    asyncBlock([weak, c, where, callback] {
        auto helper = weak.lock();
        if (!helper) return;
        bool ok = helper->deleteWithClass(*c, where);
        if (callback) callback(ok);
    });
}
