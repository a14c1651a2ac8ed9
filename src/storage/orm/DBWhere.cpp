#include "storage/orm/DBWhere.h"

#include "storage/orm/DBUtils.h"

#include <cctype>
#include <cstring>

bool DBWhere::isEmpty() const {
    switch (kind_) {
    case Kind::Text:
        return DBUtils::checkStringIsEmpty(qx::Value(text_));
    case Kind::Map:
        return map_.empty();
    case Kind::Refused:
        return false;
    default:
        return true;
    }
}

namespace {

// Builds the SQL of DBWhere::format, knowing whether it is inside a single-quoted literal.
class WhereFormatter {
public:
    explicit WhereFormatter(std::string_view format) : format_(format) {}

    // The SQL, and the number of conversions it binds.
    std::size_t run() {
        for (i_ = 0; i_ < format_.size(); ++i_) {
            char c = format_[i_];
            if (c == '%' && i_ + 1 < format_.size() && format_[i_ + 1] == '%') {
                sql_ += '%';
                ++i_;
            } else if (c == '%' && conversionEnd() < format_.size()) {
                i_ = conversionEnd();
                placeholder();
                ++conversions_;
            } else {
                sql_ += c;
                if (c == '\'') toggleLiteral();
            }
        }
        return conversions_;
    }
    std::string& sql() { return sql_; }

private:
    // Flags, width, precision and length come before the conversion character.
    std::size_t conversionEnd() const {
        std::size_t j = i_ + 1;
        while (j < format_.size() && std::strchr("-+ #0123456789.lhqzjt", format_[j]))
            ++j;
        return j;
    }

    void toggleLiteral() {
        inLiteral_ = !inLiteral_;
        literalStart_ = sql_.size();
    }

    // "?" outside a literal; inside one, the literal is closed around it and joined with "||".
    // A literal that would be left empty ('%@' as a whole) is dropped.
    void placeholder() {
        if (!inLiteral_) {
            sql_ += '?';
            return;
        }
        if (sql_.size() == literalStart_)
            sql_.pop_back();
        else
            sql_ += "' || ";
        sql_ += '?';
        bool closesNext = i_ + 1 < format_.size() && format_[i_ + 1] == '\'' &&
                          !(i_ + 2 < format_.size() && format_[i_ + 2] == '\'');
        if (closesNext) {
            ++i_;
            inLiteral_ = false;
        } else {
            sql_ += " || '";
            literalStart_ = sql_.size();
        }
    }

    std::string_view format_;
    std::size_t i_ = 0;
    std::string sql_;
    std::size_t conversions_ = 0;
    bool inLiteral_ = false;
    std::size_t literalStart_ = 0;
};

} // namespace

DBWhere DBWhere::format(std::string_view format, std::vector<qx::Value> arguments) {
    WhereFormatter formatter(format);
    std::size_t conversions = formatter.run();
    if (conversions != arguments.size()) {
        DBWhere refused;
        refused.kind_ = Kind::Refused;
        refused.error_ = "the where format \"" + std::string(format) + "\" has " +
                         std::to_string(conversions) + " conversions for " +
                         std::to_string(arguments.size()) + " arguments";
        return refused;
    }
    return DBWhere(std::move(formatter.sql()), std::move(arguments));
}
