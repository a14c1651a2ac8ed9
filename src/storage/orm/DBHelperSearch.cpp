// Where clauses, counts and searches: rows come back as record objects that remember the table
// they were read from.
#include "platform/foundation/AsciiCase.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Utf16.h"
#include "storage/orm/DBHelper.h"
#include "storage/orm/DBHelperReentrantLock.h"
#include "storage/orm/DBModelClass.h"
#include "storage/orm/DBModelObjectState.h"
#include "storage/orm/DBModelValues.h"
#include "storage/orm/DBUtils.h"
#include "storage/sql/SQLDatabase.h"
#include "storage/sql/SQLResultSet.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

using qx::Array;
using qx::Value;
using qx::runtime::ClassInfo;

namespace {
// The search goes on behind the text just put in, so a replacement that contains the pattern is
// not matched again. replaceTableNameIfNeeded depends on this: it turns " from " into ",rowid from
// ", which holds " from " itself and would otherwise grow without end. The pattern must not be
// empty.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

// Moves on by one character after a hit, so overlapping matches count as well: " from from " holds
// " from " twice.
std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t pos = text.find(needle); pos != std::string::npos;
         pos = text.find(needle, pos + 1))
        ++n;
    return n;
}

// A column SQLite holds as an integer or a double, as that exact number (its text would keep
// only 15 digits of a double); none for text, blobs and NULL.
std::optional<qx::Number> numberInColumn(const SQLResultSet& set, int index, bool unsigned64) {
    switch (set.typeForColumnIndex(index)) {
    case SQLITE_INTEGER: {
        std::int64_t i = set.longForColumnIndex(index);
        // SQLite integers are signed 64-bit, so an unsigned value above the signed maximum sits in
        // the file as a negative one. The cast brings it back: a stored -1 reads as
        // 18446744073709551615.
        return unsigned64 ? qx::Number::uint64(static_cast<std::uint64_t>(i))
                          : qx::Number::int64(i);
    }
    case SQLITE_FLOAT:
        return qx::Number::real(set.doubleForColumnIndex(index));
    default:
        return std::nullopt;
    }
}
} // namespace

// Turns {a: 5, b: [1, 2]}, taken in that order, into " a=? and b in(?,?)" and appends 5, 1, 2 to
// the values, so placeholders and values stay in step. Column names become part of the SQL text,
// so one that isValidColumnName rejects voids the whole clause; values are only bound. After
// nullopt the vector may already hold values of earlier columns, and the caller must drop it.
std::optional<std::string> DBHelper::dictionaryToSqlWhere(const qx::Dictionary& where,
                                                          std::vector<Value>& values) {
    std::string text;
    for (const auto& [column, value] : where) {
        if (!isValidColumnName(column)) return std::nullopt;
        if (auto list = value.array()) {
            if (list->empty()) continue;
            if (!text.empty()) text += " and";
            text += " " + column + " in(";
            for (std::size_t i = 0; i < list->size(); ++i) {
                text += i ? ",?" : "?";
                values.push_back((*list)[i]);
            }
            text += ")";
        } else {
            text += (text.empty() ? " " : " and ") + column + "=?";
            values.push_back(value);
        }
    }
    return text;
}

// Adds the condition to the statement and returns its arguments in placeholder order. An empty
// vector is a normal answer (no condition, or a text without arguments), while nullopt means
// refused: the statement then has no where clause, so a caller must give up instead of running it.
std::optional<std::vector<Value>> DBHelper::extractQuery(std::string& sql, const DBWhere& where) {
    std::vector<Value> values;
    if (where.error()) {
        // Never read as "no condition": that would reach every row.
        qx::Log::write("DBHelper: refused a where: " + *where.error());
        return std::nullopt;
    }
    if (where.isText() && !where.isEmpty()) {
        sql += " where " + where.text();
        values = where.arguments();
    } else if (where.isMap() && !where.isEmpty()) {
        auto text = dictionaryToSqlWhere(where.map(), values);
        if (!text) return std::nullopt;
        sql += " where " + *text;
    }
    return values;
}

void DBHelper::sqlString(std::string& sql, const std::string& groupBy, const std::string& orderBy,
                         std::int64_t offset, std::int64_t count) {
    // The order of the clauses is fixed by SQL: group by, order by, then limit, all behind the
    // where clause that the caller has already added.
    if (!DBUtils::checkStringIsEmpty(Value(groupBy))) sql += " group by " + groupBy;
    if (!DBUtils::checkStringIsEmpty(Value(orderBy))) sql += " order by " + orderBy;
    // A count of 0 or less means no limit. SQLite accepts an offset only behind a limit, so an
    // offset alone is paired with a very large one: count 20 and offset 40 give " limit 20 offset
    // 40", count 0 and offset 40 give " limit 2147483647 offset 40", and 0 with 0 adds nothing.
    if (count > 0)
        sql += " limit " + std::to_string(count) + " offset " + std::to_string(offset);
    else if (offset > 0)
        sql += " limit 2147483647 offset " + std::to_string(offset);
}

std::int64_t DBHelper::rowCount(Cls cls, const DBWhere& where) {
    return _rowCountWithTableName({}, where, &cls);
}

std::int64_t DBHelper::rowCountWithTableName(const std::string& tableName, const DBWhere& where) {
    return _rowCountWithTableName(tableName, where, nullptr);
}

// An empty name stands for the class's own table. The table is created or widened first only when
// a class is given, since checkTable needs its columns. A result of 0 can mean no rows, an
// unusable table name, a refused condition or a query without a result, so callers can't tell
// these apart.
std::int64_t DBHelper::_rowCountWithTableName(const std::string& tableName, const DBWhere& where,
                                              const ClassInfo* cls) {
    std::string table = tableName.empty() && cls ? DBModelClass::getTableName(*cls) : tableName;
    if (DBUtils::checkStringIsEmpty(Value(table)) || !isValidTableName(table)) return 0;
    if (cls) checkTable(*cls, table);
    std::string sql = "select count(rowid) from " + sqlTableName(table);
    auto args = extractQuery(sql, where);
    if (!args) return 0;
    auto result = executeScalarWithSQL(sql, *args);
    return result ? Value(*result).int64Or(0) : 0;
}

void DBHelper::rowCount(Cls cls, const DBWhere& where, std::function<void(std::int64_t)> callback) {
    if (!callback) return;
    // The block holds the helper weakly, so a queued count doesn't keep it alive; if the helper is
    // gone by then, the callback is not called. The class is held by address and must outlive the
    // block, while the condition is copied.
    std::weak_ptr<DBHelper> weak = self();
    const ClassInfo* c = &cls;
    asyncBlock([weak, c, where, callback] {
        if (auto helper = weak.lock()) callback(helper->rowCount(*c, where));
    });
}

bool DBHelper::isExistsWithTableName(const std::string& tableName, const DBWhere& where) {
    return rowCountWithTableName(tableName, where) > 0;
}

bool DBHelper::isExistsClass(Cls cls, const DBWhere& where) {
    return rowCountWithTableName(DBModelClass::getTableName(cls), where) > 0;
}

bool DBHelper::isExistsModel(const qx::Object& object) {
    const ClassInfo* cls = DBModelClass::classOf(object);
    if (!cls || DBModelClass::getModelInfos(*cls)->count() == 0) return false;
    std::string table = tableFor(object, *cls);
    if (DBUtils::checkStringIsEmpty(Value(table))) return false;
    std::int64_t rowid = DBModelObjectState::rowid(object);
    // A row id of 1 or more marks an object that has been read or saved, and it finds the row
    // directly. Otherwise the primary key decides, and an object that yields no key condition
    // counts as not existing.
    if (rowid >= 1) return isExistsWithTableName(table, DBWhere("rowid=?", {Value(rowid)}));
    std::vector<Value> values;
    std::string condition = primaryKeyWhereSQLWithModel(object, values);
    if (condition.empty()) return false;
    // The object's own table, as its writes use.
    return isExistsWithTableName(table, DBWhere(condition, values));
}

// Builds one select from the parameters and runs it. Depending on the number of columns asked for,
// the array holds either record objects or the bare values of a single column. It is empty when
// the class is missing, the table name or condition is refused, or the query fails.
Array DBHelper::searchBaseWithParams(const DBQueryParams& params) {
    if (!params.toClass) return {};
    const ClassInfo& cls = *params.toClass;
    std::string table = DBUtils::checkStringIsEmpty(Value(params.tableName))
                            ? DBModelClass::getTableName(cls)
                            : params.tableName;
    if (DBUtils::checkStringIsEmpty(Value(table)) || !isValidTableName(table)) return {};
    checkTable(cls, table);

    std::string columns = "*";
    // Stays 0 for "*", so a search without named columns gives objects even when the table has
    // just one column.
    std::size_t columnCount = 0;
    if (!params.columnArray.empty()) {
        columns.clear();
        for (const auto& c : params.columnArray)
            columns += (columns.empty() ? "" : ",") + c;
        columnCount = params.columnArray.size();
    } else if (!params.columns.empty()) {
        columns = params.columns;
        // Counts commas, not parsed columns: "name" gives 1 and "name,age" gives 2. A comma inside
        // a function call counts too, which makes the result objects instead of plain values.
        columnCount = static_cast<std::size_t>(std::count(columns.begin(), columns.end(), ',')) + 1;
    }
    // The row id is selected behind the requested columns so that executeResult can store it in
    // the objects. Being last, it leaves the requested column at index 0, where
    // executeOneColumnResult reads it.
    std::string sql = "select " + columns + ",rowid from " + sqlTableName(table);
    std::vector<Value> args;
    // A filled dictionary wins over the other condition, which is then not looked at.
    if (!params.whereDic.empty()) {
        auto text = dictionaryToSqlWhere(params.whereDic, args);
        if (!text) return {};
        sql += " where " + *text;
    } else {
        auto extracted = extractQuery(sql, params.where);
        if (!extracted) return {};
        args = std::move(*extracted);
    }
    sqlString(sql, params.groupBy, params.orderBy, params.offset, params.count);

    Array result;
    executeDB([&](SQLDatabase& db) {
        auto set = args.empty() ? db.executeQuery(sql) : db.executeQuery(sql, args);
        if (!set) return;
        result = columnCount == 1 ? executeOneColumnResult(*set) : executeResult(*set, &cls, table);
        set->close();
    });
    return result;
}

// Columns may be an array, whose entries that aren't strings are passed over, or one string with
// the names separated by commas. With neither, whole rows are read.
Array DBHelper::searchBase(Cls cls, const Value& columns, const DBWhere& where,
                           const std::string& orderBy, std::int64_t offset, std::int64_t count) {
    DBQueryParams params;
    params.toClass = &cls;
    if (auto a = columns.array()) {
        for (const auto& c : *a)
            if (c.isString()) params.columnArray.push_back(*c.string());
    } else if (auto s = columns.string()) {
        params.columns = *s;
    }
    if (where.isMap())
        params.whereDic = where.map();
    else
        params.where = where;
    params.orderBy = orderBy;
    params.offset = offset;
    params.count = count;
    return searchBaseWithParams(params);
}

Array DBHelper::search(Cls cls, const DBWhere& where, const std::string& orderBy,
                       std::int64_t offset, std::int64_t count) {
    return searchBase(cls, Value(), where, orderBy, offset, count);
}

void DBHelper::search(Cls cls, const DBWhere& where, const std::string& orderBy,
                      std::int64_t offset, std::int64_t count,
                      std::function<void(const Array&)> callback) {
    if (!callback) return;
    std::weak_ptr<DBHelper> weak = self();
    const ClassInfo* c = &cls;
    asyncBlock([weak, c, where, orderBy, offset, count, callback] {
        if (auto helper = weak.lock()) callback(helper->search(*c, where, orderBy, offset, count));
    });
}

Array DBHelper::searchColumn(Cls cls, const Value& columns, const DBWhere& where,
                             const std::string& orderBy, std::int64_t offset, std::int64_t count) {
    return searchBase(cls, columns, where, orderBy, offset, count);
}

// Limits the query to one row. Which one it is depends on the order given; without an order,
// SQLite is free to pick.
std::shared_ptr<qx::Object> DBHelper::searchSingle(Cls cls, const DBWhere& where,
                                                   const std::string& orderBy) {
    Array found = search(cls, where, orderBy, 0, 1);
    if (found.empty() || !found.front().isObject()) return nullptr;
    return *found.front().object();
}

Array DBHelper::searchWithParams(const DBQueryParams& params) {
    // With a callback the search is queued and this call returns an empty array at once, so the
    // return value says nothing about the result. The parameters are copied into the block, but
    // the class they point to must still exist when it runs.
    if (!params.callback) return searchBaseWithParams(params);
    std::weak_ptr<DBHelper> weak = self();
    asyncBlock([weak, params] {
        if (auto helper = weak.lock()) params.callback(helper->searchBaseWithParams(params));
    });
    return {};
}

// Prepares hand-written SQL: asks for the row id too and puts the class's table name in place of
// "@t". "select * from @t" becomes "select *,rowid from @t" and then gets the real name. The match
// is by exact lower-case text with single spaces around it, so "FROM" or a line break before the
// table leaves the statement without the row id.
std::string DBHelper::replaceTableNameIfNeeded(const std::string& sql, const ClassInfo* cls) {
    std::string text = sql;
    // With a join or a second " from " it isn't clear which table the row id would belong to, so
    // such a statement is left alone.
    if (occurrences(text, " from ") == 1 && text.find(" join ") == std::string::npos)
        replaceAll(text, " from ", ",rowid from ");
    if (cls && text.find("@t") != std::string::npos) {
        std::string table = DBModelClass::getTableName(*cls);
        if (!table.empty() && isValidTableName(table)) {
            checkTable(*cls, table);
            std::string name = sqlTableName(table);
            // The patterns below need a space or comma behind "@t", so one at the very end gets a
            // space first. The length test comes first because size() - 3 would wrap around on a
            // shorter text.
            if (text.size() >= 3 && text.compare(text.size() - 3, 3, " @t") == 0) text += " ";
            replaceAll(text, " @t ", " " + name + " ");
            replaceAll(text, " @t,", " " + name + ",");
            replaceAll(text, ",@t ", "," + name + " ");
        }
    }
    return text;
}

Array DBHelper::searchWithSQL(const std::string& sql, const ClassInfo* cls,
                              const std::vector<Value>& arguments) {
    return searchWithRAWSQL(replaceTableNameIfNeeded(sql, cls), cls, arguments);
}

Array DBHelper::searchWithRAWSQL(const std::string& sql, const ClassInfo* cls,
                                 const std::vector<Value>& arguments) {
    Array result;
    executeDB([&](SQLDatabase& db) {
        auto set = arguments.empty() ? db.executeQuery(sql) : db.executeQuery(sql, arguments);
        if (!set) return;
        // No table name is passed, as the SQL may read from anywhere; the objects get an empty
        // one, which a bulk save takes as the class's own table.
        result = executeResult(*set, cls, std::nullopt);
        set->close();
    });
    return result;
}

// Turns the rows into objects of the class, or into dictionaries when there is no class. The
// meaning of the columns is settled before the first row, then applied row by row.
Array DBHelper::executeResult(SQLResultSet& set, const ClassInfo* cls,
                              const std::optional<std::string>& tableName) {
    Array result;
    if (!cls) {
        while (set.next())
            if (auto row = set.resultDictionary()) result.emplace_back(std::move(*row));
        return result;
    }
    auto infos = DBModelClass::getModelInfos(*cls);
    auto alias = infos->db_rowidAliasName();
    // What each result column means, worked out once for all rows.
    enum class Use { Ignore, RowId, UserCalculate, Property };
    struct Column {
        Use use = Use::Ignore;
        std::shared_ptr<DBProperty> property;
        bool alsoRowId = false;
        bool numeric = false;    // a number property: read by the column's storage class
        bool unsigned64 = false; // an unsigned 64-bit property: its integer is the same bits
    };
    std::vector<Column> columns(static_cast<std::size_t>(set.columnCount()));
    for (int i = 0; i < set.columnCount(); ++i) {
        std::string name = set.columnNameForIndex(i);
        Column& c = columns[static_cast<std::size_t>(i)];
        c.property = infos->objectWithSqlColumnName(name);
        bool isRowId = qx::asciiLowercase(name) == "rowid";
        // A column called rowid is the row's id unless the class maps it to a property that isn't
        // an integer; then it is treated as that property.
        if (isRowId && (!c.property || c.property->sqlColumnType == "integer"))
            c.use = Use::RowId;
        else if (c.property &&
                 (c.property->type == DBProperty::kDBUserCalculate || !c.property->propertyName))
            c.use = Use::UserCalculate;
        else if (c.property) {
            c.use = Use::Property;
            // The alias column is the row id under the class's own name, so its value goes into
            // the property and also into the object's row id.
            c.alsoRowId = alias && *alias == name;
            using Kind = DBProperty::ValueKind;
            c.numeric =
                c.property->valueKind == Kind::Numeric || c.property->valueKind == Kind::Number;
            c.unsigned64 = c.property->accessor && c.property->accessor->typeCode == "Q";
        }
    }
    while (set.next()) {
        auto object = cls->create();
        // A row for which the class creates no object is left out, so the array can be shorter
        // than the result set.
        if (!object) continue;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const Column& c = columns[i];
            int index = static_cast<int>(i);
            switch (c.use) {
            case Use::RowId:
                DBModelObjectState::setRowid(*object, set.longForColumnIndex(index));
                break;
            case Use::UserCalculate: {
                // The hook gets text when the bytes are valid UTF-8 and the raw bytes otherwise. A
                // column that has no bytes but isn't NULL becomes an empty string, and NULL stays
                // an empty Value, so the hook can tell the two apart.
                Value v;
                if (auto bytes = set.dataForColumnIndex(index)) {
                    std::string text = qx::stringFromData(*bytes);
                    v = qx::utf16::isValidUtf8(text) ? Value(std::move(text))
                                                     : Value(std::move(*bytes));
                } else if (!set.columnIndexIsNull(index)) {
                    v = Value(std::string());
                }
                DBModelClass::userSetValueForModel(*object, *c.property, v);
                break;
            }
            case Use::Property:
                // A number property whose column holds text, a blob or NULL gets no number here
                // and takes the string path, like the other properties.
                if (auto number =
                        c.numeric ? numberInColumn(set, index, c.unsigned64) : std::nullopt)
                    DBModelValues::modelSetNumber(*object, *c.property, *number);
                else
                    DBModelValues::modelSetValue(*object, *c.property,
                                                 set.stringForColumnIndex(index));
                if (c.alsoRowId)
                    DBModelObjectState::setRowid(*object, set.longForColumnIndex(index));
                break;
            case Use::Ignore:
                break;
            }
        }
        DBModelObjectState::setDb_tableName(*object, tableName.value_or(""));
        // Called last, so the class's hook sees the object with its columns, row id and table name
        // already set.
        DBModelClass::dbDidSeleted(*cls, *object);
        result.emplace_back(std::move(object));
    }
    return result;
}

Array DBHelper::executeOneColumnResult(SQLResultSet& set) {
    Array result;
    while (set.next()) {
        // Text is tried first and raw bytes second. A row that yields neither adds nothing, so
        // positions in the array need not match row numbers.
        if (auto text = set.stringForColumnIndex(0))
            result.emplace_back(std::move(*text));
        else if (auto bytes = set.dataForColumnIndex(0))
            result.emplace_back(std::move(*bytes));
    }
    return result;
}
