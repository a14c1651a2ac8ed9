// Binding values to statement parameters, and turning "%" formats into bound SQL.
#include "storage/sql/SQLDatabase.h"
#include "storage/sql/SQLFormatScanner.h"

#include "platform/foundation/Log.h"

#include <sqlite3.h>

#include <optional>
#include <string>

namespace {

// This text only goes to the log; the pending error that bindStatement records has its own
// wording, with the two counts in it.
constexpr const char* kBindCountMessage =
    "Error: the bind count is not correct for the # of variables (executeQuery)";

// The length is passed explicitly, so a NUL inside the text is kept. With borrow, SQLite stores
// just the pointer, and the string must stay alive and unchanged until the binding is cleared or
// replaced. The default copies, which is what temporaries need.
int bindText(sqlite3_stmt* statement, int index, const std::string& text, bool borrow = false) {
    return sqlite3_bind_text64(statement, index, text.data(), text.size(),
                               borrow ? SQLITE_STATIC : SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The type code picks both the SQLite call and the width the value is cut to: code 'c' with 200
// binds -56, because the cast to signed char wraps.
int bindNumber(sqlite3_stmt* statement, int index, const qx::Number& number) {
    // Tested before the type code, so a boolean is stored as 0 or 1 whatever code it carries.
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
    // An unsigned 32-bit value needs the 64-bit call: 4294967295 does not fit an int and would be
    // stored as -1.
    case 'I':
        return sqlite3_bind_int64(statement, index,
                                  static_cast<unsigned int>(number.uint64Value()));
    case 'q':
        return sqlite3_bind_int64(statement, index, number.int64Value());
    case 'Q': // the same 64 bits, read back signed
        // SQLite integers are signed, so 18446744073709551615 is stored as -1, and values above
        // 9223372036854775807 compare as negative in SQL. A reader has to cast back to unsigned.
        return sqlite3_bind_int64(statement, index,
                                  static_cast<sqlite3_int64>(number.uint64Value()));
    case 'f':
        // Widening to double keeps the float's rounding: 0.1f is stored as about
        // 0.100000001490116.
        return sqlite3_bind_double(statement, index, number.floatValue());
    case 'd':
        return sqlite3_bind_double(statement, index, number.doubleValue());
    default:
        return bindText(statement, index, number.stringValue());
    }
}

} // namespace

// Copies text and bytes, so the value may be destroyed as soon as this returns.
int SQLDatabase::bindObject(const qx::Value& value, int index, sqlite3_stmt* statement) {
    return bindObject(value, index, statement, false);
}

// Returns the SQLite result code; index counts from 1. The borrow flag reaches only strings and
// data, whose bytes live in the caller's value. The other text made here is temporary and is
// copied regardless of the flag.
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
        // With a date format set, a date is stored as text; without one, as a floating-point count
        // of seconds since 1970. Changing the format therefore changes what later rows hold, not
        // the rows already written.
        if (dateFormat_)
            return bindText(statement, index, dateFormat_->stringFromDate(*value.date()));
        return sqlite3_bind_double(statement, index, value.date()->timeIntervalSince1970());
    case qx::Value::Kind::Number:
        return bindNumber(statement, index, *value.number());
    case qx::Value::Kind::String:
        return bindText(statement, index, *value.string(), borrow);
    default:
        // A kind with no case of its own is not an error: its description is stored as text.
        return bindText(statement, index, value.description());
    }
}

// On failure the statement is finalized and isExecutingStatement_ is cleared, so the caller must
// not touch the handle again. On success the handle stays the caller's and the flag stays set.
// When parameters is given, args is ignored.
bool SQLDatabase::bindStatement(sqlite3_stmt* statement, std::span<const qx::Value> args,
                                const qx::Dictionary* parameters, bool borrow) {
    // SQLite reports the highest parameter index, not the number of markers: ":a" used twice
    // counts once, while a lone "?3" counts as three.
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
        // The message is read here, before fail() finalizes the statement, while it still
        // describes this bind.
        qx::Log::format("Error: unable to bind (%d, %s", rc, sqlite3_errmsg(db_));
        return false;
    };

    if (parameters) {
        std::string name;
        for (const auto& [key, value] : *parameters) {
            name.clear();
            // Only the colon form is looked up: key "id" matches ":id", but not "@id" or "$id".
            // Keys are given without the colon.
            name.push_back(':');
            name.append(key);
            if (traceExecution_)
                qx::Log::format("%s = %s", name.c_str(), value.description().c_str());
            int index = sqlite3_bind_parameter_index(statement, name.c_str());
            // SQLite answers 0 for an unknown name. The key is skipped and not counted, so extra
            // keys do no harm, but a misspelt one leaves its parameter unbound. With ":a" and ":b"
            // in the SQL and keys "a" and "c", one is bound of two expected and the check below
            // fails.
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
            // Arguments count from 0 and SQLite parameters from 1, so args[0] goes to parameter 1.
            if (!bindOne(value, bound + 1)) return fail();
            ++bound;
        }
    }

    // SQLite would run an unbound parameter as NULL without complaint, so the mismatch is caught
    // here and recorded as a pending error. Three markers with two arguments give "2 bound, 3
    // expected".
    if (bound != expected) {
        qx::Log::write(kBindCountMessage);
        pendingErrorCode_ = SQLITE_RANGE;
        pendingErrorMessage_ = "the bind count is not correct for the # of variables (" +
                               std::to_string(bound) + " bound, " + std::to_string(expected) +
                               " expected)";
        return fail();
    }
    return true;
}

// --- format extraction

namespace {

// The values of the connection's "%" conversions; each takes the next argument.
class FormatArguments {
public:
    // Both the argument view and the output vector belong to the caller and must outlive the scan.
    FormatArguments(std::span<const qx::Value> args, std::vector<qx::Value>& arguments)
        : args_(args), arguments_(arguments) {}

    // Adds the conversion's value; false when it has none ("%@" with nil, or no argument left).
    bool operator()(std::string_view spec) {
        std::optional<qx::Value> value = valueOf(spec);
        if (value) arguments_.push_back(std::move(*value));
        return value.has_value();
    }

private:
    // The spec must match as a whole. An unknown one returns before any argument is taken, so the
    // next conversion still gets that argument.
    std::optional<qx::Value> valueOf(std::string_view spec) {
        if (spec == "@") return nextObject();
        if (spec == "c")
            return withNext([](const qx::Value& v) {
                // "%c" binds a one-character string, not a number: 65 becomes "A".
                return qx::Value(std::string(1, static_cast<char>(v.int64Or())));
            });
        if (spec == "s")
            return withNext([](const qx::Value& v) { return qx::Value(v.stringOr()); });
        if (spec == "d" || spec == "D" || spec == "i") return signedNumber('i');
        if (spec == "u" || spec == "U") return unsignedNumber('I');
        if (spec == "f")
            return withNext([](const qx::Value& v) { return qx::Value(v.doubleOr()); });
        if (spec == "g")
            return withNext(
                [](const qx::Value& v) { return qx::Value(static_cast<float>(v.doubleOr())); });
        if (spec == "hi") return signedNumber('s');
        if (spec == "hu") return unsignedNumber('S');
        if (spec == "qi" || spec == "ld" || spec == "lld") return signedNumber('q');
        if (spec == "qu" || spec == "lu" || spec == "llu") return unsignedNumber('Q');
        return std::nullopt;
    }

    // "%@": the next argument as it is; nil (or no argument left) gives no object.
    std::optional<qx::Value> nextObject() {
        if (next_ >= args_.size()) return std::nullopt;
        const qx::Value& v = args_[next_++];
        // The position has already moved on, so a nil uses up its argument and the conversions
        // after it stay lined up with theirs.
        if (v.isNil()) return std::nullopt;
        return v;
    }

    template <class F> std::optional<qx::Value> withNext(F make) {
        if (next_ >= args_.size()) return std::nullopt;
        return make(args_[next_++]);
    }

    // Cuts the value to the width of the C type, then tags it so that bindNumber uses the same
    // width. "%d" with 4294967297 gives 1, and "%hi" with 40000 gives -25536.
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
            // A number is read as unsigned directly, so values above the signed 64-bit maximum
            // survive; other kinds go through the signed reader. The cut then works as for signed
            // types: "%hu" with 70000 gives 4464.
            std::uint64_t n =
                v.number() ? v.number()->uint64Value() : static_cast<std::uint64_t>(v.int64Or());
            if (type == 'I') n = static_cast<std::uint32_t>(n);
            if (type == 'S') n = static_cast<std::uint16_t>(n);
            return qx::Value(qx::Number::uint64(n, type));
        });
    }

    std::span<const qx::Value> args_;
    std::size_t next_ = 0;
    std::vector<qx::Value>& arguments_;
};

} // namespace

// Both outputs are appended to, not cleared, so callers start with empty ones. Values are
// collected for binding instead of being written into the SQL text, so quotes inside them need no
// escaping.
void SQLDatabase::extractSQL(std::string_view format, std::span<const qx::Value> args,
                             std::string& sql, std::vector<qx::Value>& arguments) {
    sql += SQLFormatScanner::scan(format, SQLFormatScanner::Rules::ConnectionLetters,
                                  FormatArguments(args, arguments));
}
