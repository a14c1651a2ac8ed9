#pragma once
#include "platform/foundation/Value.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A where-condition (or a SET list): SQL text with "?" placeholders and the values bound to
// them, or a map of column name to value (a list of values becomes "in (...)"). Values are
// always bound, never written into the SQL text.
class DBWhere {
public:
    DBWhere() = default;
    DBWhere(std::nullptr_t) {}
    // SQL text used verbatim (no values in it).
    DBWhere(const char* text) : kind_(Kind::Text), text_(text ? text : "") {}
    DBWhere(std::string text) : kind_(Kind::Text), text_(std::move(text)) {}
    // SQL text whose "?" placeholders take the arguments in order.
    DBWhere(std::string text, std::vector<qx::Value> arguments)
        : kind_(Kind::Text), text_(std::move(text)), arguments_(std::move(arguments)) {}
    DBWhere(qx::Dictionary map) : kind_(Kind::Map), map_(std::move(map)) {}

    // A printf-style where ("note_id='%@' and top=%d", id, 1): every conversion becomes a "?"
    // bound to the next argument; "%%" is "%". A conversion that is a whole quoted literal
    // ('%@') drops the quotes; one inside a literal joins it ("title like '%%%@%%'" gives
    // "title like '%' || ? || '%'"). Fewer or more arguments than conversions give a refused
    // where (error()), which every operation answers with failure.
    static DBWhere format(std::string_view format, std::vector<qx::Value> arguments);

    bool isText() const { return kind_ == Kind::Text; }
    bool isMap() const { return kind_ == Kind::Map; }
    // No condition: none, blank text, or an empty map. A refused where is not empty.
    bool isEmpty() const;
    // Why format() refused its input; none for a usable where.
    const std::optional<std::string>& error() const { return error_; }
    const std::string& text() const { return text_; }
    const std::vector<qx::Value>& arguments() const { return arguments_; }
    const qx::Dictionary& map() const { return map_; }

private:
    enum class Kind { None, Text, Map, Refused };
    Kind kind_ = Kind::None;
    std::string text_;
    std::vector<qx::Value> arguments_;
    qx::Dictionary map_;
    std::optional<std::string> error_;
};
