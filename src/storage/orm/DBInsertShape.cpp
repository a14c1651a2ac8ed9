/*
 * Works out which columns a record's insert writes and builds the matching SQL and binder. `of`
 * picks out the single key and the "rowid" column, the two skip tests examine a record's values,
 * and `statement` turns their answers into text that can be reused for records with the same
 * answers.
 */
#include "storage/orm/DBInsertShape.h"

#include "storage/orm/DBHelper.h"
#include "storage/orm/DBModelInfos.h"
#include "storage/orm/DBModelValues.h"

DBInsertShape DBInsertShape::of(std::shared_ptr<DBModelInfos> infos) {
    DBInsertShape shape;
    shape.single = infos->singlePrimaryKeyProperty();
    shape.integerKey = shape.single && shape.single->sqlColumnType == "integer";
    for (const auto& p : infos->columns())
        if (p->sqlColumnName == "rowid") shape.rowidColumn = p.get();
    // Moved last, because the lines above still read the list.
    shape.infos = std::move(infos);
    return shape;
}

bool DBInsertShape::skipsKey(const qx::Object& object) const {
    return integerKey && DBModelValues::singlePrimaryKeyValueIsEmpty(object);
}

bool DBInsertShape::skipsRowid(const qx::Object& object) const {
    return rowidColumn && DBHelper::modelValueWithProperty(*rowidColumn, object).int64Or(0) == 0;
}

DBInsertShape::Statement DBInsertShape::statement(const std::string& table, bool skipKey,
                                                  bool skipRowid) const {
    Statement result;
    // The statement text is built in one buffer.
    std::string columns, placeholders;
    columns.reserve(infos->count() * 16);
    placeholders.reserve(infos->count() * 2);
    result.binder.reserve(infos->count());
    for (const auto& p : infos->columns()) {
        if (p->sqlColumnName.empty()) continue;
        // Skipping drops the name, placeholder and binder entry together, keeping the three in
        // step. Columns id, name and rowid with both skips give "replace into t(name) values(?)".
        if (p == single && skipKey) continue;
        if (p.get() == rowidColumn && skipRowid) continue;
        if (!p->validColumnName) result.valid = false;
        if (!columns.empty()) {
            columns += ',';
            placeholders += ',';
        }
        columns += p->sqlColumnName;
        placeholders += '?';
        result.binder.add(*p);
    }
    const std::string name = DBHelper::sqlTableName(table);
    result.sql.reserve(32 + name.size() + columns.size() + placeholders.size());
    result.sql.append("replace into ").append(name).append("(");
    result.sql.append(columns).append(") values(").append(placeholders).append(")");
    return result;
}
