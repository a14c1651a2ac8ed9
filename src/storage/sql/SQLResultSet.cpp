/*
 * Reads the rows of a prepared statement as a cursor that shares ownership of the statement and
 * its database. A caller steps, then reads the current row by column index through typed getters,
 * or gathers it into a dictionary or an object's properties. close resets the statement, tells the
 * database to forget the cursor and drops both; it runs from the destructor and, for an
 * auto-closing set, after a step that gives no row. Column reads depend on SQLite's current row,
 * so they belong between a successful step and the next step or close.
 */
#include "storage/sql/SQLResultSet.h"

#include "platform/foundation/AsciiCase.h"
#include "platform/foundation/Log.h"
#include "platform/runtime/ClassInfo.h"
#include "storage/sql/SQLDatabase.h"
#include "storage/sql/SQLStatement.h"

#include <sqlite3.h>

#include <algorithm>

std::shared_ptr<SQLResultSet>
SQLResultSet::resultSetWithStatement(std::shared_ptr<SQLStatement> statement,
                                     std::shared_ptr<SQLDatabase> parentDB, bool shouldAutoClose) {
    return std::make_shared<SQLResultSet>(std::move(statement), std::move(parentDB),
                                          shouldAutoClose);
}

SQLResultSet::SQLResultSet(std::shared_ptr<SQLStatement> statement,
                           std::shared_ptr<SQLDatabase> parentDB, bool shouldAutoClose)
    : parentDB_(std::move(parentDB)), statement_(std::move(statement)),
      shouldAutoClose_(shouldAutoClose) {
    if (statement_) statement_->setInUse(true);
}

SQLResultSet::~SQLResultSet() {
    close();
}

// Both members are emptied on the way, so a second call, such as the destructor's after an
// explicit close, does nothing.
void SQLResultSet::close() {
    if (statement_) {
        // The statement goes first, while parentDB_ still holds the connection; this set may be
        // the database's last owner.
        statement_->reset();
        statement_.reset();
    }
    if (parentDB_) {
        // Keep the parent alive until it has forgotten this cursor.
        auto parent = std::move(parentDB_);
        parentDB_ = nullptr;
        // parentDB_ is already empty at this point, so a close() reached from inside this call
        // finds nothing left to do.
        parent->resultSetDidClose(this);
    }
}

// Zero for a closed set makes inRange reject every index, so the range-checked getters need no
// separate test for a missing statement.
int SQLResultSet::columnCount() const {
    return statement_ ? sqlite3_column_count(statement_->statement()) : 0;
}

// --- stepping

int SQLResultSet::internalStepWithError(qx::Error* error) {
    sqlite3_stmt* handle = statement_ ? statement_->statement() : nullptr;
    int rc = stepStatement(handle, parentDB_.get(), error);
    // Any result other than a row closes the set, busy and errors as well as the normal end, so an
    // auto-closing cursor cannot retry a busy step. The caller still gets the code from rc.
    if (handle && rc != SQLITE_ROW && shouldAutoClose_) close();
    return rc;
}

// Passes SQLite's result code back unchanged. At the normal end, SQLITE_DONE, error is left
// untouched, so the code is what tells the end of the rows from a failure.
int SQLResultSet::stepStatement(sqlite3_stmt* handle, SQLDatabase* parentDB, qx::Error* error) {
    if (!handle) {
        // A closed cursor: SQLite would answer misuse for a missing statement as well.
        qx::Log::format("Error calling sqlite3_step (%d: %s) rs", SQLITE_MISUSE,
                        "parentDB does not exist");
        // A closed set has lost its parent too. The parent is still there when a failed late bind
        // removed just the statement's handle.
        if (parentDB)
            qx::setError(error, parentDB->lastError());
        else
            qx::setError(error, qx::Error::withDescription("SQLDatabase", SQLITE_MISUSE,
                                                           "parentDB does not exist"));
        return SQLITE_MISUSE;
    }
    int rc = sqlite3_step(handle);
    if (rc == SQLITE_ROW) return rc;

    switch (rc) {
    case SQLITE_DONE:
        break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: {
        // The conditional makes a temporary optional whose life the reference extends to the end
        // of this block, so the c_str() below stays valid.
        const auto& path = parentDB ? parentDB->databasePath() : std::nullopt;
        qx::Log::format("%s:%d Database busy (%s)", __func__, __LINE__,
                        path ? path->c_str() : "(null)");
        qx::Log::write("Database busy");
        if (parentDB) qx::setError(error, parentDB->lastError());
        break;
    }
    case SQLITE_ERROR:
    case SQLITE_MISUSE: {
        // The connection is taken from the statement itself, so its message can be logged even
        // without a parentDB.
        sqlite3* db = sqlite3_db_handle(handle);
        qx::Log::format("Error calling sqlite3_step (%d: %s) rs", rc, sqlite3_errmsg(db));
        if (parentDB)
            qx::setError(error, parentDB->lastError());
        else
            qx::setError(error, qx::Error::withDescription("SQLDatabase", SQLITE_MISUSE,
                                                           "parentDB does not exist"));
        break;
    }
    default: {
        sqlite3* db = sqlite3_db_handle(handle);
        qx::Log::format("Unknown error calling sqlite3_step (%d: %s) rs", rc, sqlite3_errmsg(db));
        if (parentDB) qx::setError(error, parentDB->lastError());
        break;
    }
    }
    return rc;
}

// Does not step or look ahead. It reads the connection's most recent result code, so another
// statement run on the same connection after this cursor's step changes the answer.
bool SQLResultSet::hasAnotherRow() const {
    if (!parentDB_ || !parentDB_->sqliteHandle()) return false;
    return sqlite3_errcode(parentDB_->sqliteHandle()) == SQLITE_ROW;
}

// --- columns

const std::unordered_map<std::string, int>& SQLResultSet::columnNameToIndexMap() {
    // Built on first use and kept, even after close. If first asked for on a closed set, the map
    // is empty and is not marked as built.
    if (!columnMapBuilt_ && statement_) {
        sqlite3_stmt* handle = statement_->statement();
        int count = sqlite3_column_count(handle);
        columnNameToIndexMap_.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            // Keys are lowercased, so columns "ID", "Name" and "id" give id at 2 and name at 1.
            const char* name = sqlite3_column_name(handle, i);
            // The later column wins.
            columnNameToIndexMap_[qx::asciiLowercase(name ? name : "")] = i;
        }
        columnMapBuilt_ = true;
    }
    return columnNameToIndexMap_;
}

// Matches without regard to ASCII case. The -1 for an unknown name is outside every range, so the
// range-checked getters answer none for it.
int SQLResultSet::columnIndexForName(std::string_view name) {
    std::string key = qx::asciiLowercase(name);
    const auto& map = columnNameToIndexMap();
    auto it = map.find(key);
    if (it != map.end()) return it->second;
    qx::Log::format("Warning: I could not find the column named '%s'.", key.c_str());
    return -1;
}

// Keeps the column's own spelling, unlike the lowercased keys of the name map.
std::string SQLResultSet::columnNameForIndex(int index) const {
    const char* name = statement_ ? sqlite3_column_name(statement_->statement(), index) : nullptr;
    return name ? name : "";
}

bool SQLResultSet::inRange(int index) const {
    return index >= 0 && index < columnCount();
}

namespace {
// Null for a closed set, and also for a statement whose handle was removed after a failed bind.
sqlite3_stmt* handleOf(const std::shared_ptr<SQLStatement>& statement) {
    return statement ? statement->statement() : nullptr;
}
} // namespace

// The numeric getters pass the index to SQLite unchecked, so the caller must be on a row and keep
// the index below columnCount(). SQL NULL reads as 0; columnIndexIsNull tells it from a stored 0.
// Larger integers keep their low 32 bits here: 4294967297 reads as 1, so use longForColumnIndex
// for them.
int SQLResultSet::intForColumnIndex(int index) const {
    return sqlite3_column_int(handleOf(statement_), index);
}

std::int64_t SQLResultSet::longForColumnIndex(int index) const {
    return sqlite3_column_int64(handleOf(statement_), index);
}

double SQLResultSet::doubleForColumnIndex(int index) const {
    return sqlite3_column_double(handleOf(statement_), index);
}

bool SQLResultSet::columnIndexIsNull(int index) const {
    return sqlite3_column_type(handleOf(statement_), index) == SQLITE_NULL;
}

// Ask for the type before reading the value: once SQLite has converted a column, for example to
// text, the reported type is no longer defined.
int SQLResultSet::typeForColumnIndex(int index) const {
    return sqlite3_column_type(handleOf(statement_), index);
}

std::optional<std::string> SQLResultSet::stringForColumnIndex(int index) const {
    if (!inRange(index)) return std::nullopt;
    sqlite3_stmt* handle = handleOf(statement_);
    // SQLite answers no text exactly for NULL, so no separate type check is needed.
    const unsigned char* text = sqlite3_column_text(handle, index);
    if (!text) return std::nullopt;
    // The length is asked for after the text, because sqlite3_column_text may convert the value
    // and the count must describe the UTF-8 form. Using the count instead of a terminator keeps
    // embedded zero bytes.
    int length = sqlite3_column_bytes(handle, index);
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

std::optional<qx::Date> SQLResultSet::dateForColumnIndex(int index) const {
    if (!inRange(index) || columnIndexIsNull(index)) return std::nullopt;
    // With a date formatter on the database the column is parsed as text; without one its number
    // goes straight to qx::Date. Stored values must therefore match the formatter setting in force
    // when they are read.
    if (parentDB_ && parentDB_->hasDateFormatter()) {
        auto text = stringForColumnIndex(index);
        return text ? parentDB_->dateFromString(*text) : std::nullopt;
    }
    return qx::Date(doubleForColumnIndex(index));
}

std::optional<qx::Data> SQLResultSet::dataForColumnIndex(int index) const {
    if (!inRange(index)) return std::nullopt;
    sqlite3_stmt* handle = handleOf(statement_);
    const void* bytes = sqlite3_column_blob(handle, index);
    if (!bytes) return std::nullopt; // NULL, and also a zero-length blob
    int length = sqlite3_column_bytes(handle, index);
    auto* first = static_cast<const std::uint8_t*>(bytes);
    // Copies the bytes, so the result outlives the next step.
    return qx::Data(first, first + length);
}

// The span points into SQLite's memory and ends with the next step, reset or close, or with a read
// that converts the same column. NULL answers none while a zero-length blob answers an empty span,
// a difference dataForColumnIndex does not make.
std::optional<std::span<const std::uint8_t>>
SQLResultSet::dataNoCopyForColumnIndex(int index) const {
    if (!inRange(index) || columnIndexIsNull(index)) return std::nullopt;
    sqlite3_stmt* handle = handleOf(statement_);
    const void* bytes = sqlite3_column_blob(handle, index);
    int length = sqlite3_column_bytes(handle, index);
    if (!bytes) return std::span<const std::uint8_t>();
    return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes),
                                         static_cast<std::size_t>(length));
}

// The pointer is borrowed from SQLite and has the same short life as the span above; copy the text
// to keep it.
const char* SQLResultSet::UTF8StringForColumnIndex(int index) const {
    if (!inRange(index)) return nullptr; // SQLite answers no text for NULL
    return reinterpret_cast<const char*>(sqlite3_column_text(handleOf(statement_), index));
}

qx::Value SQLResultSet::objectForColumnIndex(int index) const {
    if (!inRange(index)) return {};
    // The type is read before any getter can convert the column.
    switch (typeForColumnIndex(index)) {
    case SQLITE_INTEGER:
        return qx::Value(qx::Number::int64(longForColumnIndex(index)));
    case SQLITE_FLOAT:
        return qx::Value(doubleForColumnIndex(index));
    case SQLITE_BLOB: {
        auto data = dataForColumnIndex(index);
        return data ? qx::Value(std::move(*data)) : qx::Value::null();
    }
    // Text and NULL both come here: NULL has no text and so becomes the null value. An index out
    // of range gives a default-constructed Value instead.
    default: {
        auto text = stringForColumnIndex(index);
        return text ? qx::Value(std::move(*text)) : qx::Value::null();
    }
    }
}

// --- rows as dictionaries

std::optional<qx::Dictionary> SQLResultSet::resultDictionary() {
    sqlite3_stmt* handle = handleOf(statement_);
    // sqlite3_data_count is 0 when there is no current row, as before the first step or after the
    // last, even though columnCount() may not be. This is in effect a test for a row.
    if (sqlite3_data_count(handle) == 0) {
        qx::Log::write("Warning: There seem to be no columns in this set.");
        return std::nullopt;
    }
    qx::Dictionary row;
    int count = columnCount();
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(handle, i);
        row.set(name ? name : "", objectForColumnIndex(i)); // a later equal name overwrites
    }
    return row;
}

// Unlike resultDictionary, this uses the lowercased names of the map, so of several columns whose
// names differ only in case just the last one appears.
std::optional<qx::Dictionary> SQLResultSet::resultDict() {
    if (sqlite3_data_count(handleOf(statement_)) == 0) {
        qx::Log::write("Warning: There seem to be no columns in this set.");
        return std::nullopt;
    }
    std::vector<std::pair<int, std::string>> columns;
    for (const auto& [name, index] : columnNameToIndexMap())
        columns.emplace_back(index, name);
    // The map has no useful order; sorting the pairs by index sets the values in column order.
    std::sort(columns.begin(), columns.end());
    qx::Dictionary row;
    for (auto& [index, name] : columns)
        row.set(name, objectForColumnIndex(index));
    return row;
}

// Copies the current row into the properties named like its columns, in the columns' own spelling.
// Each value is handed over as text, whatever its stored type. NULL columns, unknown names and
// read-only properties are skipped, so those properties keep what they had.
void SQLResultSet::kvcMagic(qx::Object& object) {
    const qx::runtime::ClassInfo* cls = qx::runtime::classOf(object);
    sqlite3_stmt* handle = handleOf(statement_);
    if (!cls || !handle) return;
    int count = columnCount();
    for (int i = 0; i < count; ++i) {
        auto text = stringForColumnIndex(i);
        if (!text) continue;
        const qx::runtime::PropertyInfo* property = cls->propertyNamed(columnNameForIndex(i));
        if (property && !property->readOnly) property->set(object, qx::Value(std::move(*text)));
    }
}

// --- late binding

bool SQLResultSet::bindWithArray(const std::vector<qx::Value>& args) {
    sqlite3_stmt* handle = handleOf(statement_);
    if (!handle || !parentDB_) return false;
    // SQLite refuses to bind to a statement that has been stepped and not reset, so the cursor
    // goes back to its start first.
    sqlite3_reset(handle);
    bool bound = parentDB_->bindStatement(handle, args, nullptr);
    if (!bound) statement_->setStatement(nullptr); // finalized by the failed bind
    return bound;
}

bool SQLResultSet::bindWithDictionary(const qx::Dictionary& parameters) {
    sqlite3_stmt* handle = handleOf(statement_);
    if (!handle || !parentDB_) return false;
    sqlite3_reset(handle);
    bool bound = parentDB_->bindStatement(handle, {}, &parameters);
    // As in bindWithArray, the handle is dropped because the failed bind finalized it; a later
    // step then reports misuse instead of using a dead statement.
    if (!bound) statement_->setStatement(nullptr);
    return bound;
}
