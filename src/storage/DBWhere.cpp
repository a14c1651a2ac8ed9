/*
 * Tells whether a where clause carries any condition, and turns a printf-like format into SQL text
 * with ? placeholders plus the values to bind, in the same order.
 */
#include "DBWhere.h"

#include "DBUtils.h"

#include <cctype>
#include <cstring>

bool DBWhere::isEmpty() const {
    switch (kind_) {
    case Kind::Text:
        return DBUtils::checkStringIsEmpty(qx::Value(text_));
    case Kind::Map:
        return map_.empty();
    default:
        return true;
    }
}

DBWhere DBWhere::format(std::string_view format, std::vector<qx::Value> arguments) {
    std::string sql;
    std::vector<qx::Value> bound;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%') {
            sql += c;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            sql += '%';
            ++i;
            continue;
        }
        // Skip flags, width, precision and length, up to the conversion character.
        std::size_t j = i + 1;
        while (j < format.size() && std::strchr("-+ #0123456789.lhqzjt", format[j]))
            ++j;
        if (j >= format.size()) {
            sql += format.substr(i);
            break;
        }
        // Quotes right around a conversion go with it, since a ? inside quotes would be literal
        // text: name = '%@' becomes name = ?.
        bool quoted =
            !sql.empty() && sql.back() == '\'' && j + 1 < format.size() && format[j + 1] == '\'';
        if (quoted) sql.pop_back();
        sql += '?';
        // A conversion beyond the last argument binds null, so each ? written here has a value;
        // surplus arguments are dropped.
        bound.push_back(next < arguments.size() ? arguments[next] : qx::Value::null());
        ++next;
        i = quoted ? j + 1 : j;
    }
    return DBWhere(std::move(sql), std::move(bound));
}
