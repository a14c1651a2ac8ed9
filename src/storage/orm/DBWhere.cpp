/*
 * Tells whether a where-condition restricts anything and turns a printf-style condition into SQL
 * with bound values. The scanner rewrites the text while a callback counts conversions, and a
 * count that differs from the arguments yields a refused condition.
 */
#include "storage/orm/DBWhere.h"

#include "storage/orm/DBUtils.h"
#include "storage/sql/SQLFormatScanner.h"

bool DBWhere::isEmpty() const {
    switch (kind_) {
    case Kind::Text:
        return DBUtils::checkStringIsEmpty(qx::Value(text_));
    case Kind::Map:
        return map_.empty();
    case Kind::Refused:
        // Counting a refused condition as empty would let an operation run on the whole table.
        return false;
    default:
        return true;
    }
}

DBWhere DBWhere::format(std::string_view format, std::vector<qx::Value> arguments) {
    std::size_t conversions = 0;
    std::string sql = SQLFormatScanner::scan(format, SQLFormatScanner::Rules::QuotedLiterals,
                                             [&](std::string_view) {
                                                 ++conversions;
                                                 return true;
                                             });
    // "a=%d and b=%@" with one argument counts 2 against 1 and is refused.
    if (conversions != arguments.size()) {
        DBWhere refused;
        refused.kind_ = Kind::Refused;
        refused.error_ = "the where format \"" + std::string(format) + "\" has " +
                         std::to_string(conversions) + " conversions for " +
                         std::to_string(arguments.size()) + " arguments";
        return refused;
    }
    return DBWhere(std::move(sql), std::move(arguments));
}
