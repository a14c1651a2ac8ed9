#pragma once
#include "platform/foundation/Object.h"

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3_stmt;

// One prepared SQLite statement, shared by the statement cache (when caching is on) and the
// result set reading it. Destroying it finalizes the statement.
class SQLStatement : public qx::Object {
public:
    explicit SQLStatement(sqlite3_stmt* statement = nullptr) : statement_(statement) {}
    ~SQLStatement() override;
    SQLStatement(const SQLStatement&) = delete;
    SQLStatement& operator=(const SQLStatement&) = delete;

    sqlite3_stmt* statement() const { return statement_; }
    void setStatement(sqlite3_stmt* statement) { statement_ = statement; }
    const std::string& query() const { return query_; }
    void setQuery(std::string query) { query_ = std::move(query); }
    std::int64_t useCount() const { return useCount_; }
    void setUseCount(std::int64_t count) { useCount_ = count; }
    bool inUse() const { return inUse_; }
    void setInUse(bool inUse) { inUse_ = inUse; }

    // Binding by 1-based index, for a statement stepped many times with new values (bulk
    // writes). Borrowed text is not copied: it must outlive the next step.
    int bindInt64(int index, std::int64_t value);
    int bindDouble(int index, double value);
    int bindBorrowedText(int index, std::string_view text);
    int bindNull(int index);
    void clearBindings();

    // Resets the SQLite statement for another run and marks it free.
    void reset();
    // Finalizes the SQLite statement and forgets it.
    void close();

    std::string className() const override { return "SQLStatement"; }
    std::string description() const override;

private:
    sqlite3_stmt* statement_ = nullptr;
    std::string query_;
    std::int64_t useCount_ = 0;
    bool inUse_ = false;
};
