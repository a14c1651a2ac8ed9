#pragma once
#include "platform/runtime/ClassInfo.h"

#include <cstddef>
#include <vector>

class DBProperty;
class SQLDatabase;
class SQLStatement;

// Binds one record's column values to the placeholders of a prepared write, in column order,
// for the single and the bulk save alike. Text, signed integer and double members are bound in
// place through the runtime's member view (text without SQLite copying it: the record
// outlives the step); numbers go in place only into numeric columns, elsewhere they become
// text. Every other column goes through the usual value rules (DBHelper's
// modelValueWithProperty), boxed into a value first.
class DBColumnBinder {
public:
    void reserve(std::size_t count) { columns_.reserve(count); }
    void add(const DBProperty& property);
    std::size_t size() const { return columns_.size(); }

    // Binds object's values to statement's placeholders 1..size(). False, with the bindings
    // cleared and a word in the log, when a value cannot be stored or SQLite refuses it.
    bool bind(SQLDatabase& db, SQLStatement& statement, const qx::runtime::ClassInfo& cls,
              const qx::Object& object) const;

private:
    struct Column {
        const DBProperty* property;
        bool inPlace;
        bool numericColumn;
    };
    std::vector<Column> columns_;
};
