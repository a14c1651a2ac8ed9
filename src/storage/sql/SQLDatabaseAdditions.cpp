// Conveniences of SQLDatabase: single values, schema questions, header values, validation.
#include "storage/sql/SQLDatabase.h"

#include "platform/foundation/AsciiCase.h"
#include "platform/foundation/Log.h"
#include "storage/sql/SQLResultSet.h"

#include <sqlite3.h>

namespace {

// Runs the query and reads column 0 of its first row with read, or answers fallback.
template <class T, class Read>
T firstValue(SQLDatabase& db, std::string_view sql, const std::vector<qx::Value>& args, T fallback,
             Read read) {
    // A null result set means the query failed, and the caller gets the same fallback as for a
    // query with no rows, so a 0 from intForQuery may mean either of these or a stored 0.
    auto rs = db.executeQuery(sql, args);
    if (!rs) return fallback;
    T value = fallback;
    // The value is read while the first row is current and before the close; later rows are never
    // stepped to.
    if (rs->next()) value = read(*rs);
    rs->close();
    return value;
}

// Runs one statement whose text is fixed here and steps it once (pragma writes).
void stepOnce(SQLDatabase& db, const std::string& sql) {
    if (auto rs = db.executeQuery(sql)) {
        rs->next();
        rs->close();
    }
}

} // namespace

std::optional<std::string> SQLDatabase::stringForQuery(std::string_view sql,
                                                       const std::vector<qx::Value>& args) {
    // The optional fallback lets a missing row come back as no value instead of an empty string.
    return firstValue<std::optional<std::string>>(
        *this, sql, args, std::nullopt,
        [](SQLResultSet& rs) { return rs.stringForColumnIndex(0); });
}

int SQLDatabase::intForQuery(std::string_view sql, const std::vector<qx::Value>& args) {
    return firstValue<int>(*this, sql, args, 0,
                           [](SQLResultSet& rs) { return rs.intForColumnIndex(0); });
}

std::int64_t SQLDatabase::longForQuery(std::string_view sql, const std::vector<qx::Value>& args) {
    return firstValue<std::int64_t>(*this, sql, args, 0,
                                    [](SQLResultSet& rs) { return rs.longForColumnIndex(0); });
}

bool SQLDatabase::boolForQuery(std::string_view sql, const std::vector<qx::Value>& args) {
    return firstValue<bool>(*this, sql, args, false,
                            [](SQLResultSet& rs) { return rs.boolForColumnIndex(0); });
}

double SQLDatabase::doubleForQuery(std::string_view sql, const std::vector<qx::Value>& args) {
    return firstValue<double>(*this, sql, args, 0.0,
                              [](SQLResultSet& rs) { return rs.doubleForColumnIndex(0); });
}

std::optional<qx::Data> SQLDatabase::dataForQuery(std::string_view sql,
                                                  const std::vector<qx::Value>& args) {
    return firstValue<std::optional<qx::Data>>(
        *this, sql, args, std::nullopt, [](SQLResultSet& rs) { return rs.dataForColumnIndex(0); });
}

std::optional<qx::Date> SQLDatabase::dateForQuery(std::string_view sql,
                                                  const std::vector<qx::Value>& args) {
    return firstValue<std::optional<qx::Date>>(
        *this, sql, args, std::nullopt, [](SQLResultSet& rs) { return rs.dateForColumnIndex(0); });
}

// --- schema

bool SQLDatabase::tableExists(const std::string& tableName) {
    // SQLite's lower() folds ASCII letters only, as asciiLowercase does, so both sides agree:
    // "Orders" finds a table created as "ORDERS". Views and temporary tables are not found, since
    // only sqlite_master rows of type 'table' count.
    auto rs =
        executeQuery("select [sql] from sqlite_master where [type] = 'table' and lower(name) = ?",
                     {qx::Value(qx::asciiLowercase(tableName))});
    if (!rs) return false;
    bool found = rs->next();
    rs->close();
    return found;
}

std::shared_ptr<SQLResultSet> SQLDatabase::getSchema() {
    // Rows are grouped by owning table; the descending type puts a table's own row ahead of its
    // indexes. The result set is returned open for the caller to step.
    return executeQuery(
        "SELECT type, name, tbl_name, rootpage, sql FROM (SELECT * FROM sqlite_master UNION ALL "
        "SELECT * FROM sqlite_temp_master) WHERE type != 'meta' AND name NOT LIKE 'sqlite_%' "
        "ORDER BY tbl_name, type DESC, name");
}

std::shared_ptr<SQLResultSet> SQLDatabase::getTableSchema(const std::string& tableName) {
    // The name sits inside a quoted literal: doubling its quotes keeps it one literal.
    std::string quoted;
    for (char c : tableName) {
        if (c == '\'') quoted.push_back('\'');
        quoted.push_back(c);
    }
    return executeQuery("pragma table_info('" + quoted + "')");
}

bool SQLDatabase::columnExists(const std::string& columnName, const std::string& tableName) {
    std::string wanted = qx::asciiLowercase(columnName);
    // SQLite matches table names without regard to ASCII case, so lowercasing loses nothing. An
    // unknown table gives no rows and the answer is false.
    auto rs = getTableSchema(qx::asciiLowercase(tableName));
    if (!rs) return false;
    bool found = false;
    while (rs->next()) {
        if (qx::asciiLowercase(rs->stringForColumn("name").value_or("")) == wanted) {
            found = true;
            break;
        }
    }
    // The break can leave rows unread, so the close is what ends the statement in that case.
    rs->close();
    return found;
}

// --- header values

std::uint32_t SQLDatabase::applicationID() {
    return firstValue<std::uint32_t>(*this, "pragma application_id", {}, 0, [](SQLResultSet& rs) {
        return static_cast<std::uint32_t>(rs.longLongIntForColumnIndex(0));
    });
}

void SQLDatabase::setApplicationID(std::uint32_t appID) {
    // SQLite keeps this header field as a signed 32-bit integer, so 0xFFFFFFFF is written as -1
    // and applicationID turns it back.
    stepOnce(*this, "pragma application_id=" + std::to_string(static_cast<std::int32_t>(appID)));
}

std::string SQLDatabase::applicationIDString() {
    std::uint32_t code = applicationID();
    std::string text(4, ' ');
    // The highest byte comes first: 0x41424344 gives "ABCD". An id of 0 gives four zero bytes, not
    // spaces.
    for (int i = 0; i < 4; ++i)
        text[i] = static_cast<char>((code >> (8 * (3 - i))) & 0xff);
    return text;
}

void SQLDatabase::setApplicationIDString(const std::string& text) {
    // The message does not end the call: the id is still overwritten, with 0.
    if (text.size() != 4)
        qx::Log::format("setApplicationIDString: string passed is not exactly 4 chars long. (was "
                        "%ld)",
                        static_cast<long>(text.size()));
    // A type code is exactly four bytes; any other text converts to 0.
    std::uint32_t code = 0;
    // The unsigned char keeps bytes from 0x80 up from sign-extending over those already packed.
    // "ABCD" grows through 0x41, 0x4142 and 0x414243 to 0x41424344, the order applicationIDString
    // unpacks.
    if (text.size() == 4)
        for (unsigned char c : text)
            code = (code << 8) | c;
    setApplicationID(code);
}

std::uint32_t SQLDatabase::userVersion() {
    return firstValue<std::uint32_t>(*this, "pragma user_version", {}, 0, [](SQLResultSet& rs) {
        return static_cast<std::uint32_t>(rs.longLongIntForColumnIndex(0));
    });
}

void SQLDatabase::setUserVersion(std::uint32_t version) {
    // Takes the same signed round trip as the application id, undone by the cast in userVersion.
    stepOnce(*this, "pragma user_version = " + std::to_string(static_cast<std::int32_t>(version)));
}

bool SQLDatabase::validateSQL(const std::string& sql, qx::Error* error) {
    // Drops an error this layer recorded for an earlier statement, so that the one reported below
    // belongs to this prepare.
    pendingErrorCode_ = 0;
    sqlite3_stmt* statement = nullptr;
    // The statement is compiled but not stepped, so an INSERT checked here adds no row. Names are
    // resolved against the current schema, so a missing table makes the text invalid. Compilation
    // stops after the first statement.
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
    bool valid = rc == SQLITE_OK;
    if (!valid)
        qx::setError(error, qx::Error::withDescription(qx::kCocoaErrorDomain, lastErrorCode(),
                                                       lastErrorMessage()));
    // After a failed prepare the pointer is null, which sqlite3_finalize accepts as a no-op, so
    // both outcomes share this path. The error was copied out first, while it was still the
    // connection's latest.
    sqlite3_finalize(statement);
    return valid;
}
