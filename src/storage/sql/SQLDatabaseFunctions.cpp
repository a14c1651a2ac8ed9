// User SQL functions of SQLDatabase: registration, argument readers and result setters.
#include "storage/sql/SQLDatabase.h"

#include <sqlite3.h>

#include <exception>

namespace {

// The one C entry point for all registered functions: the user data tells it which callback to
// run.
void functionTrampoline(sqlite3_context* context, int argc, sqlite3_value** argv) {
    auto* block = static_cast<SQLFunctionBlock*>(sqlite3_user_data(context));
    // Returning without setting a result makes the SQL function yield NULL.
    if (!block || !*block) return;
    try {
        (*block)(context, argc, argv);
    } catch (const std::exception& e) {
        // An exception must not cross SQLite's C frames: it fails the calling statement.
        sqlite3_result_error(context, e.what(), -1);
    } catch (...) {
        sqlite3_result_error(context, "SQL function raised an exception", -1);
    }
}

} // namespace

// SQLite keeps a raw pointer to the callback. Each one has its own heap allocation, so that
// pointer stays valid when the vector grows. The arguments count is the number the SQL function
// accepts, with -1 for any number.
void SQLDatabase::makeFunctionNamed(const std::string& name, int arguments,
                                    SQLFunctionBlock block) {
    // The database owns every registered callback for its whole life: a replaced registration
    // may still be running in a statement.
    openFunctions_.push_back(std::make_unique<SQLFunctionBlock>(std::move(block)));
    // SQLite does not check for a missing connection here; a closed database registers nothing.
    if (!db_) return;
    // The callback goes in the scalar slot; the two null pointers are the step and final slots,
    // which only aggregates use.
    sqlite3_create_function(db_, name.c_str(), arguments, SQLITE_UTF8, openFunctions_.back().get(),
                            &functionTrampoline, nullptr, nullptr);
}

int SQLDatabase::valueType(sqlite3_value* value) {
    return sqlite3_value_type(value);
}
// The numeric readers convert instead of failing: NULL reads as 0, and the text "12abc" as 12.
// Call valueType first where that matters.
int SQLDatabase::valueInt(sqlite3_value* value) {
    return sqlite3_value_int(value);
}
std::int64_t SQLDatabase::valueLong(sqlite3_value* value) {
    return sqlite3_value_int64(value);
}
double SQLDatabase::valueDouble(sqlite3_value* value) {
    return sqlite3_value_double(value);
}

// SQLite returns no pointer for a zero-length blob, so both that and NULL come back as nullopt.
std::optional<qx::Data> SQLDatabase::valueData(sqlite3_value* value) {
    const void* bytes = sqlite3_value_blob(value);
    if (!bytes) return std::nullopt;
    auto* first = static_cast<const std::uint8_t*>(bytes);
    // The size is asked for after the blob call, because that call may convert the value and
    // change its length.
    return qx::Data(first, first + sqlite3_value_bytes(value));
}

// Only NULL gives nullopt; empty text gives an empty string. The text call comes first because it
// converts to UTF-8, and the byte count must describe that form.
std::optional<std::string> SQLDatabase::valueString(sqlite3_value* value) {
    const unsigned char* text = sqlite3_value_text(value);
    if (!text) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

void SQLDatabase::resultNullInContext(sqlite3_context* context) {
    sqlite3_result_null(context);
}
void SQLDatabase::resultInt(int value, sqlite3_context* context) {
    sqlite3_result_int(context, value);
}
void SQLDatabase::resultLong(std::int64_t value, sqlite3_context* context) {
    sqlite3_result_int64(context, value);
}
void SQLDatabase::resultDouble(double value, sqlite3_context* context) {
    sqlite3_result_double(context, value);
}
// Empty data needs a non-null pointer to stay a zero-length blob instead of NULL. SQLite copies
// the bytes, so the data may go after the call.
void SQLDatabase::resultData(const qx::Data& data, sqlite3_context* context) {
    static const char empty = 0;
    sqlite3_result_blob64(context, data.empty() ? &empty : static_cast<const void*>(data.data()),
                          data.size(), SQLITE_TRANSIENT);
}
void SQLDatabase::resultString(std::string_view value, sqlite3_context* context) {
    sqlite3_result_text64(context, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}
void SQLDatabase::resultError(std::string_view message, sqlite3_context* context) {
    sqlite3_result_error(context, message.data(), static_cast<int>(message.size()));
}
// Setting a message resets the code to SQLITE_ERROR, so a function that wants both calls
// resultError first and this second.
void SQLDatabase::resultErrorCode(int code, sqlite3_context* context) {
    sqlite3_result_error_code(context, code);
}
void SQLDatabase::resultErrorNoMemoryInContext(sqlite3_context* context) {
    sqlite3_result_error_nomem(context);
}
void SQLDatabase::resultErrorTooBigInContext(sqlite3_context* context) {
    sqlite3_result_error_toobig(context);
}
