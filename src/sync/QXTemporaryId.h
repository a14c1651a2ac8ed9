#pragma once
#include "storage/orm/DBWhere.h"

#include <cstdint>
#include <functional>
#include <string>

// Temporary ids of records made while the server is out of reach (notes, items, folders): the
// current time in microseconds since 1970 as decimal text, strictly increasing across the
// process and never one the caller says is in use. Two records made in the same second, or the
// same microsecond, therefore never share an id and never replace each other. The request
// classes and the screens take their ids from here.
class QXTemporaryId {
public:
    using IsUsed = std::function<bool(const std::string& id)>;

    // A new id, greater than every id this process has given before; ids for which isUsed
    // answers true are skipped.
    static std::string next(const IsUsed& isUsed = {});

    // The same for a record class: skips ids for which a row with `column` equal to the id
    // exists in the class's table.
    template <class Record> static std::string nextUnused(const char* column) {
        return next([column](const std::string& id) {
            return Record::rowCountWithWhere(
                       DBWhere(std::string(column) + " = ?", {qx::Value(id)})) > 0;
        });
    }
};
