#pragma once
#include "platform/foundation/Value.h"

#include <cstdint>
#include <string>

// The three values the object-relational layer keeps beside any object (not in the record
// class itself): the row id it was read from or last inserted as, the table it was read from,
// and whether the helper is inserting it right now.
class DBModelObjectState {
public:
    static std::int64_t rowid(const qx::Object& object);
    static void setRowid(const qx::Object& object, std::int64_t rowid);
    // The stored table when non-empty, else the class's getTableName.
    static std::string db_tableName(const qx::Object& object);
    static void setDb_tableName(const qx::Object& object, const std::string& tableName);
    static bool db_inserting(const qx::Object& object);
    static void setDb_inserting(const qx::Object& object, bool inserting);

    // Sets db_inserting for its lifetime: cleared however the insert ends.
    struct InsertingScope {
        const qx::Object& object;
        explicit InsertingScope(const qx::Object& o) : object(o) { setDb_inserting(object, true); }
        ~InsertingScope() { setDb_inserting(object, false); }
        InsertingScope(const InsertingScope&) = delete;
        InsertingScope& operator=(const InsertingScope&) = delete;
    };
};
