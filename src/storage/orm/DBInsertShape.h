#pragma once
#include "storage/orm/DBColumnBinder.h"

#include <memory>
#include <string>

class DBModelInfos;
class DBProperty;

// How records of one class are written by "replace into", for the single and the bulk save
// alike: a record whose integer single key is empty leaves it to SQLite, and one without a row
// id does not write the "rowid" column. So a class has up to four column lists; `statement`
// makes the text and binder of one.
struct DBInsertShape {
    std::shared_ptr<DBModelInfos> infos;
    std::shared_ptr<DBProperty> single;
    bool integerKey = false;
    const DBProperty* rowidColumn = nullptr;

    static DBInsertShape of(std::shared_ptr<DBModelInfos> infos);

    // What this record leaves out of the write.
    bool skipsKey(const qx::Object& object) const;
    bool skipsRowid(const qx::Object& object) const;

    struct Statement {
        std::string sql; // "replace into t(a,b) values(?,?)"
        DBColumnBinder binder;
        bool valid = true; // false when a column name cannot be written into SQL
    };
    Statement statement(const std::string& table, bool skipKey, bool skipRowid) const;
};
