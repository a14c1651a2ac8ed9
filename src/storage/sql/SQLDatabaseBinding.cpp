// Binding values to statement parameters, and turning "%" formats into bound SQL.
#include "storage/sql/SQLDatabase.h"

#include "platform/foundation/Log.h"

#include <sqlite3.h>

#include <cstdio>

namespace {

constexpr const char* kBindCountMessage =
    "Error: the bind count is not correct for the # of variables (executeQuery)";

int bindText(sqlite3_stmt* statement, int index, const std::string& text, bool borrow = false) {
    return sqlite3_bind_text64(statement, index, text.data(), text.size(),
                               borrow ? SQLITE_STATIC : SQLITE_TRANSIENT, SQLITE_UTF8);
}

int bindNumber(sqlite3_stmt* statement, int index, const qx::Number& number) {
    if (number.isBoolean()) return sqlite3_bind_int(statement, index, number.boolValue() ? 1 : 0);
    switch (number.typeCode()) {
    case 'c':
        return sqlite3_bind_int(statement, index, static_cast<signed char>(number.int64Value()));
    case 'B':
        return sqlite3_bind_int(statement, index, number.boolValue() ? 1 : 0);
    case 'C':
        return sqlite3_bind_int(statement, index, static_cast<unsigned char>(number.uint64Value()));
    case 's':
        return sqlite3_bind_int(statement, index, static_cast<short>(number.int64Value()));
    case 'S':
        return sqlite3_bind_int(statement, index,
                                static_cast<unsigned short>(number.uint64Value()));
    case 'i':
        return sqlite3_bind_int(statement, index, static_cast<int>(number.int64Value()));
    case 'I':
        return sqlite3_bind_int64(statement, index,
                                  static_cast<unsigned int>(number.uint64Value()));
    case 'q':
        return sqlite3_bind_int64(statement, index, number.int64Value());
    case 'Q': // the same 64 bits, read back signed
        return sqlite3_bind_int64(statement, index,
                                  static_cast<sqlite3_int64>(number.uint64Value()));
    case 'f':
        return sqlite3_bind_double(statement, index, number.floatValue());
    case 'd':
        return sqlite3_bind_double(statement, index, number.doubleValue());
    default:
        return bindText(statement, index, number.stringValue());
    }
}

} // namespace

int SQLDatabase::bindObject(const qx::Value& value, int index, sqlite3_stmt* statement) {
    return bindObject(value, index, statement, false);
}

int SQLDatabase::bindObject(const qx::Value& value, int index, sqlite3_stmt* statement,
                            bool borrow) {
    switch (value.kind()) {
    case qx::Value::Kind::Nil:
    case qx::Value::Kind::Null:
        return sqlite3_bind_null(statement, index);
    case qx::Value::Kind::Data: {
        // Empty data is a zero-length blob, not NULL: SQLite needs a non-null pointer for that.
        static const char empty = 0;
        const qx::Data& bytes = *value.data();
        const void* pointer = bytes.empty() ? static_cast<const void*>(&empty) : bytes.data();
        return sqlite3_bind_blob64(statement, index, pointer, bytes.size(),
                                   borrow ? SQLITE_STATIC : SQLITE_TRANSIENT);
    }
    case qx::Value::Kind::Date:
        if (dateFormat_)
            return bindText(statement, index, dateFormat_->stringFromDate(*value.date()));
        return sqlite3_bind_double(statement, index, value.date()->timeIntervalSince1970());
    case qx::Value::Kind::Number:
        return bindNumber(statement, index, *value.number());
    case qx::Value::Kind::String:
        return bindText(statement, index, *value.string(), borrow);
    default:
        return bindText(statement, index, value.description());
    }
}

bool SQLDatabase::bindStatement(sqlite3_stmt* statement, std::span<const qx::Value> args,
                                const qx::Dictionary* parameters, bool borrow) {
    const int expected = sqlite3_bind_parameter_count(statement);
    int bound = 0;
    auto fail = [&] {
        sqlite3_finalize(statement);
        isExecutingStatement_ = false;
        return false;
    };
    auto bindOne = [&](const qx::Value& value, int index) {
        int rc = bindObject(value, index, statement, borrow);
        if (rc == SQLITE_OK) return true;
        qx::Log::format("Error: unable to bind (%d, %s", rc, sqlite3_errmsg(db_));
        return false;
    };

    if (parameters) {
        std::string name;
        for (const auto& [key, value] : *parameters) {
            name.clear();
            name.push_back(':');
            name.append(key);
            if (traceExecution_)
                qx::Log::format("%s = %s", name.c_str(), value.description().c_str());
            int index = sqlite3_bind_parameter_index(statement, name.c_str());
            if (index < 1) {
                qx::Log::format("Could not find index for %s", key.c_str());
                continue;
            }
            if (!bindOne(value, index)) return fail();
            ++bound;
        }
    } else {
        // Surplus array elements are ignored; too few leave the count short.
        while (bound < expected && static_cast<std::size_t>(bound) < args.size()) {
            const qx::Value& value = args[bound];
            if (traceExecution_) {
                if (value.isData())
                    qx::Log::format("data: %ld bytes", static_cast<long>(value.data()->size()));
                else
                    qx::Log::format("obj: %s", value.description().c_str());
            }
            if (!bindOne(value, bound + 1)) return fail();
            ++bound;
        }
    }

    if (bound != expected) {
        qx::Log::write(kBindCountMessage);
        pendingErrorCode_ = SQLITE_RANGE;
        char message[128];
        std::snprintf(message, sizeof message,
                      "the bind count is not correct for the # of variables (%d bound, %d "
                      "expected)",
                      bound, expected);
        pendingErrorMessage_ = message;
        return fail();
    }
    return true;
}

// --- format extraction

namespace {

// Walks the format's "%" conversions; each consumes the next argument. Values are never
// spliced into the SQL: a conversion becomes "?" and its value an argument.
class FormatExtractor {
public:
    FormatExtractor(std::span<const qx::Value> args, std::string& sql,
                    std::vector<qx::Value>& arguments)
        : args_(args), sql_(sql), arguments_(arguments) {}

    void run(std::string_view format) {
        char last = '\0';
        for (std::size_t i = 0; i < format.size(); ++i) {
            char current = format[i];
            std::optional<qx::Value> argument;
            converted_ = false;
            bool copy = true;
            if (last == '%') {
                switch (current) {
                case '@':
                    argument = nextObject();
                    break;
                case 'c':
                    argument = withNext([](const qx::Value& v) {
                        return qx::Value(std::string(1, static_cast<char>(v.int64Or())));
                    });
                    break;
                case 's':
                    argument = withNext([](const qx::Value& v) { return qx::Value(v.stringOr()); });
                    break;
                case 'd':
                case 'D':
                case 'i':
                    argument = signedNumber('i');
                    break;
                case 'u':
                case 'U':
                    argument = unsignedNumber('I');
                    break;
                case 'f':
                    argument = withNext([](const qx::Value& v) { return qx::Value(v.doubleOr()); });
                    break;
                case 'g':
                    argument = withNext([](const qx::Value& v) {
                        return qx::Value(static_cast<float>(v.doubleOr()));
                    });
                    break;
                case 'h':
                    argument = lengthModified(format, i, 's', 'S', 'i', 'u');
                    break;
                case 'q':
                    argument = lengthModified(format, i, 'q', 'Q', 'i', 'u');
                    break;
                case 'l':
                    argument = longModified(format, i);
                    break;
                case '%':
                    // "%%" is a literal percent sign; the next character is ordinary text.
                    sql_.push_back('%');
                    last = '\0';
                    continue;
                default:
                    break;
                }
            } else if (current == '%') {
                copy = false;
            }

            if (argument) {
                sql_.push_back('?');
                arguments_.push_back(std::move(*argument));
            } else if (converted_) {
                // "%@" with no object (or any conversion with no argument left).
                sql_ += "NULL";
            } else if (copy) {
                sql_.push_back(current);
            }
            last = current;
        }
    }

private:
    bool hasNext() const { return next_ < args_.size(); }

    // "%@": the next argument as it is; nil (or no argument left) gives no object.
    std::optional<qx::Value> nextObject() {
        converted_ = true;
        if (!hasNext()) return std::nullopt;
        const qx::Value& v = args_[next_++];
        if (v.isNil()) return std::nullopt;
        return v;
    }

    template <class F> std::optional<qx::Value> withNext(F make) {
        converted_ = true;
        if (!hasNext()) return std::nullopt;
        return make(args_[next_++]);
    }

    std::optional<qx::Value> signedNumber(char type) {
        return withNext([type](const qx::Value& v) {
            std::int64_t n = v.int64Or();
            if (type == 'i') n = static_cast<std::int32_t>(n);
            if (type == 's') n = static_cast<std::int16_t>(n);
            return qx::Value(qx::Number::int64(n, type));
        });
    }

    std::optional<qx::Value> unsignedNumber(char type) {
        return withNext([type](const qx::Value& v) {
            std::uint64_t n =
                v.number() ? v.number()->uint64Value() : static_cast<std::uint64_t>(v.int64Or());
            if (type == 'I') n = static_cast<std::uint32_t>(n);
            if (type == 'S') n = static_cast<std::uint16_t>(n);
            return qx::Value(qx::Number::uint64(n, type));
        });
    }

    // "%hi"/"%hu", "%qi"/"%qu": a modifier letter that needs one of two letters after it.
    std::optional<qx::Value> lengthModified(std::string_view format, std::size_t& i,
                                            char signedType, char unsignedType, char signedLetter,
                                            char unsignedLetter) {
        if (i + 1 < format.size()) {
            if (format[i + 1] == signedLetter) {
                ++i;
                return signedNumber(signedType);
            }
            if (format[i + 1] == unsignedLetter) {
                ++i;
                return unsignedNumber(unsignedType);
            }
        }
        return std::nullopt;
    }

    // "%ld", "%lu", "%lld", "%llu"; of an "ll" followed by neither, only the first "l" is copied.
    std::optional<qx::Value> longModified(std::string_view format, std::size_t& i) {
        if (i + 1 >= format.size()) return std::nullopt;
        char after = format[i + 1];
        if (after == 'd') {
            ++i;
            return signedNumber('q');
        }
        if (after == 'u') {
            ++i;
            return unsignedNumber('Q');
        }
        if (after == 'l' && i + 2 < format.size()) {
            char third = format[i + 2];
            if (third == 'd' || third == 'u') {
                i += 2;
                return third == 'd' ? signedNumber('q') : unsignedNumber('Q');
            }
            ++i; // skip the second "l"
        }
        return std::nullopt;
    }

    std::span<const qx::Value> args_;
    std::size_t next_ = 0;
    bool converted_ = false;
    std::string& sql_;
    std::vector<qx::Value>& arguments_;
};

} // namespace

void SQLDatabase::extractSQL(std::string_view format, std::span<const qx::Value> args,
                             std::string& sql, std::vector<qx::Value>& arguments) {
    FormatExtractor(args, sql, arguments).run(format);
}
