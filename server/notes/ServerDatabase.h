#pragma once
// A thin SQLite connection for the notes server: prepared statements with bound values only,
// and transactions that roll back unless committed. Not thread-safe; the server serialises.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qx::server {

struct DatabaseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string>;

class Statement {
public:
    Statement(sqlite3* db, const std::string& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(const std::vector<SqlValue>& values);
    // Next row; false at the end.
    bool step();
    // Back before the first row, to be bound and stepped again.
    void reset();
    std::int64_t integer(int column) const;
    std::string text(int column) const;
    bool isNull(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

class ServerDatabase {
public:
    // Opens (creating) the file; an empty path is an in-memory database.
    explicit ServerDatabase(const std::string& path);
    ~ServerDatabase();
    ServerDatabase(const ServerDatabase&) = delete;
    ServerDatabase& operator=(const ServerDatabase&) = delete;

    void exec(const std::string& sql);
    // Runs a statement that returns no rows; answers the number of rows changed.
    int run(const std::string& sql, const std::vector<SqlValue>& values = {});
    std::optional<std::int64_t> queryInteger(const std::string& sql,
                                             const std::vector<SqlValue>& values = {});
    std::optional<std::string> queryText(const std::string& sql,
                                         const std::vector<SqlValue>& values = {});
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// BEGIN IMMEDIATE now; ROLLBACK at destruction unless commit() ran.
class Transaction {
public:
    explicit Transaction(ServerDatabase& db);
    ~Transaction();
    void commit();

private:
    ServerDatabase& db_;
    bool done_ = false;
};

} // namespace qx::server
