#pragma once
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class SQLDatabase;
class SQLStatement;
struct sqlite3_stmt;

// The cursor over one executed statement: steps it, reads typed column values by index or by
// name (case-insensitive), turns a row into a dictionary, and closes itself (resetting the
// statement, leaving the database's registry) when exhausted or closed.
class SQLResultSet : public qx::Object {
public:
    static std::shared_ptr<SQLResultSet>
    resultSetWithStatement(std::shared_ptr<SQLStatement> statement,
                           std::shared_ptr<SQLDatabase> parentDB, bool shouldAutoClose);
    // Public for make_shared; use resultSetWithStatement.
    SQLResultSet(std::shared_ptr<SQLStatement> statement, std::shared_ptr<SQLDatabase> parentDB,
                 bool shouldAutoClose);
    ~SQLResultSet() override;
    SQLResultSet(const SQLResultSet&) = delete;
    SQLResultSet& operator=(const SQLResultSet&) = delete;

    std::string className() const override { return "SQLResultSet"; }

    const std::shared_ptr<SQLDatabase>& parentDB() const { return parentDB_; }
    void setParentDB(std::shared_ptr<SQLDatabase> db) { parentDB_ = std::move(db); }
    const std::string& query() const { return query_; }
    void setQuery(std::string query) { query_ = std::move(query); }
    const std::shared_ptr<SQLStatement>& statement() const { return statement_; }
    bool shouldAutoClose() const { return shouldAutoClose_; }
    void setShouldAutoClose(bool value) { shouldAutoClose_ = value; }
    int columnCount() const;

    // Resets the statement, lets it go and leaves the parent's registry. Harmless twice.
    void close();

    // --- stepping
    // Steps once and answers the SQLite result code (21, misuse, once closed).
    int internalStepWithError(qx::Error* error);
    // One sqlite3_step of handle with the layer's logging of failures (busy, errors); the error
    // (from parentDB when given) goes to error. SQLITE_MISUSE without a handle.
    static int stepStatement(sqlite3_stmt* handle, SQLDatabase* parentDB, qx::Error* error);
    bool next() { return nextWithError(nullptr); }
    bool nextWithError(qx::Error* error) { return internalStepWithError(error) == 100; }
    bool step() { return stepWithError(nullptr); }
    bool stepWithError(qx::Error* error) { return internalStepWithError(error) == 101; }
    bool hasAnotherRow() const;

    // --- columns
    // Lowercased column name -> index; built on first use (the later of two equal names wins).
    const std::unordered_map<std::string, int>& columnNameToIndexMap();
    // -1 (and a logged warning) when there is no such column.
    int columnIndexForName(std::string_view name);
    std::string columnNameForIndex(int index) const;

    int intForColumnIndex(int index) const;
    int intForColumn(std::string_view name) { return intForColumnIndex(columnIndexForName(name)); }
    std::int64_t longForColumnIndex(int index) const;
    std::int64_t longForColumn(std::string_view name) {
        return longForColumnIndex(columnIndexForName(name));
    }
    long long longLongIntForColumnIndex(int index) const { return longForColumnIndex(index); }
    long long longLongIntForColumn(std::string_view name) { return longForColumn(name); }
    unsigned long long unsignedLongLongIntForColumnIndex(int index) const {
        return static_cast<unsigned long long>(longForColumnIndex(index));
    }
    unsigned long long unsignedLongLongIntForColumn(std::string_view name) {
        return static_cast<unsigned long long>(longForColumn(name));
    }
    bool boolForColumnIndex(int index) const { return intForColumnIndex(index) != 0; }
    bool boolForColumn(std::string_view name) { return intForColumn(name) != 0; }
    double doubleForColumnIndex(int index) const;
    double doubleForColumn(std::string_view name) {
        return doubleForColumnIndex(columnIndexForName(name));
    }
    // None when the index is out of range or the value is NULL.
    std::optional<std::string> stringForColumnIndex(int index) const;
    std::optional<std::string> stringForColumn(std::string_view name) {
        return stringForColumnIndex(columnIndexForName(name));
    }
    // With the parent's date formatter parsed from text, else seconds since 1970.
    std::optional<qx::Date> dateForColumnIndex(int index) const;
    std::optional<qx::Date> dateForColumn(std::string_view name) {
        return dateForColumnIndex(columnIndexForName(name));
    }
    // A copy of the bytes; none also for a zero-length blob.
    std::optional<qx::Data> dataForColumnIndex(int index) const;
    std::optional<qx::Data> dataForColumn(std::string_view name) {
        return dataForColumnIndex(columnIndexForName(name));
    }
    // SQLite's own buffer (valid until the next step, reset or close); empty for a
    // zero-length blob.
    std::optional<std::span<const std::uint8_t>> dataNoCopyForColumnIndex(int index) const;
    std::optional<std::span<const std::uint8_t>> dataNoCopyForColumn(std::string_view name) {
        return dataNoCopyForColumnIndex(columnIndexForName(name));
    }
    // SQLite's own UTF-8 text (valid until the next step, reset or close), or nullptr.
    const char* UTF8StringForColumnIndex(int index) const;
    const char* UTF8StringForColumn(std::string_view name) {
        return UTF8StringForColumnIndex(columnIndexForName(name));
    }
    bool columnIndexIsNull(int index) const;
    bool columnIsNull(std::string_view name) { return columnIndexIsNull(columnIndexForName(name)); }
    int typeForColumnIndex(int index) const;
    int typeForColumn(std::string_view name) {
        return typeForColumnIndex(columnIndexForName(name));
    }
    // A number (64-bit integer or double), a string, bytes, or the null marker for NULL and
    // zero-length blobs; nil when the index is out of range.
    qx::Value objectForColumnIndex(int index) const;
    qx::Value objectForColumn(std::string_view name) {
        return objectForColumnIndex(columnIndexForName(name));
    }
    qx::Value operator[](int index) const { return objectForColumnIndex(index); }
    qx::Value operator[](std::string_view name) { return objectForColumn(name); }

    // Column name (as SQLite reports it) -> value; none (and a warning) without a current row.
    std::optional<qx::Dictionary> resultDictionary();
    // The older form: lowercased column names as keys.
    std::optional<qx::Dictionary> resultDict();
    // Sets, on object, each declared property named exactly as a column (case kept) to the
    // column's text; NULL columns are skipped, and so are columns the object's class has no
    // settable property for (where the platform's key-value coding would raise).
    void kvcMagic(qx::Object& object);

    // --- late binding of a prepared cursor: resets the statement, then binds it
    bool bindWithArray(const std::vector<qx::Value>& args);
    bool bindWithDictionary(const qx::Dictionary& parameters);

private:
    bool inRange(int index) const;
    std::shared_ptr<SQLDatabase> parentDB_;
    std::shared_ptr<SQLStatement> statement_;
    std::string query_;
    std::unordered_map<std::string, int> columnNameToIndexMap_;
    bool columnMapBuilt_ = false;
    bool shouldAutoClose_ = false;
};
