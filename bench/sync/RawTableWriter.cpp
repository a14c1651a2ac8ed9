/*
 * Copies table definitions from an existing SQLite file into its own database and prepares one
 * insert per table, which upsert then reuses for each record. The column list read back from the
 * new table fixes both the order of the placeholders and the JSON keys looked up. Callers group
 * writes with begin and commit. A SQLite error prints a message and ends the process, so callers
 * get no error to handle.
 */
#include "RawTableWriter.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    std::fprintf(stderr, "baseline sqlite: %s: %s\n", what.c_str(), db ? sqlite3_errmsg(db) : "");
    std::exit(1);
}

// Runs a query with exactly one text parameter and copies the whole result out as strings, since
// SQLite's column pointers do not outlast the next step. NULL becomes an empty string.
std::vector<std::vector<std::string>> rows(sqlite3* db, const std::string& sql,
                                           const std::string& arg) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) fail(db, sql);
    sqlite3_bind_text(statement, 1, arg.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::vector<std::string>> out;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
            const auto* text = sqlite3_column_text(statement, c);
            row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
        out.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    return out;
}

} // namespace

RawTableWriter::RawTableWriter(const std::string& file, const std::string& schemaFile,
                               const std::vector<std::string>& tables) {
    sqlite3* source = nullptr;
    if (sqlite3_open_v2(schemaFile.c_str(), &source, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        fail(source, "open " + schemaFile);
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) fail(db_, "open " + file);
    for (const auto& name : tables) {
        auto schema =
            rows(source, "SELECT sql FROM sqlite_master WHERE type='table' AND name=?", name);
        if (schema.empty()) fail(source, "no table " + name);
        std::string create = schema[0][0];
        // 13 is the length of "CREATE TABLE " with its trailing space, so the insertion lands
        // right before the table name.
        if (create.rfind("CREATE TABLE ", 0) == 0)
            create.insert(13, "IF NOT EXISTS "); // an existing file keeps its rows
        // The table has to exist in db_ before its columns are listed and its insert is prepared.
        run(create);
        Table table;
        for (auto& column : rows(db_, "SELECT name FROM pragma_table_info(?)", name))
            table.columns.push_back(column[0]);
        // For a table n with columns id and title this builds INSERT OR REPLACE INTO
        // "n"("id","title") VALUES(?,?).
        std::string sql = "INSERT OR REPLACE INTO \"" + name + "\"(";
        std::string marks;
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            sql += (i ? "," : "") + ("\"" + table.columns[i] + "\"");
            marks += i ? ",?" : "?";
        }
        sql += ") VALUES(" + marks + ")";
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            fail(db_, sql);
        table.statement = statement;
        tables_.emplace_back(name, std::move(table));
    }
    sqlite3_close(source);
}

RawTableWriter::~RawTableWriter() {
    // Statements go before the connection, because sqlite3_close refuses to close while any of
    // them is still open.
    for (auto& [name, table] : tables_)
        sqlite3_finalize(static_cast<sqlite3_stmt*>(table.statement));
    sqlite3_close(db_);
}

// Without an open transaction SQLite commits every upsert on its own, which is far slower for many
// rows.
void RawTableWriter::begin() {
    run("BEGIN");
}
void RawTableWriter::commit() {
    run("COMMIT");
}

// A linear search by name; an unknown name ends the process. The reference stays valid because
// tables_ does not change after construction.
RawTableWriter::Table& RawTableWriter::table(const std::string& name) {
    for (auto& [tableName, table] : tables_)
        if (tableName == name) return table;
    fail(db_, "unknown table " + name);
}

void RawTableWriter::upsert(const std::string& name, const nlohmann::json& record) {
    Table& t = table(name);
    auto* statement = static_cast<sqlite3_stmt*>(t.statement);
    // The previous upsert left the statement finished, and SQLite rejects new bindings until it is
    // reset.
    sqlite3_reset(statement);
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
        const int index = static_cast<int>(i + 1);
        auto it = record.find(t.columns[i]);
        if (it == record.end() || it->is_null()) {
            // Bindings survive a reset, so a missing key must be bound to NULL explicitly;
            // otherwise the row would take the value of the record before it.
            sqlite3_bind_null(statement, index);
        } else if (it->is_string()) {
            const auto& text = it->get_ref<const std::string&>();
            sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
        } else if (it->is_number_integer() || it->is_boolean()) {
            // Booleans are stored as 0 or 1.
            sqlite3_bind_int64(statement, index, it->get<std::int64_t>());
        } else if (it->is_number()) {
            sqlite3_bind_double(statement, index, it->get<double>());
        } else {
            // Arrays and objects end up here. The text is local to this branch, so SQLite has to
            // copy it before the step below.
            const std::string text = it->dump();
            sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
        }
    }
    if (sqlite3_step(statement) != SQLITE_DONE) fail(db_, "insert into " + name);
}

void RawTableWriter::run(const std::string& sql, const std::vector<std::string>& args) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) fail(db_, sql);
    for (std::size_t i = 0; i < args.size(); ++i)
        sqlite3_bind_text(statement, static_cast<int>(i + 1), args[i].c_str(), -1,
                          SQLITE_TRANSIENT);
    // Only the first step runs, and a returned row counts as success, so a statement that answers
    // with a row is accepted and its data ignored. The result is kept so the statement can be
    // finalized before a failure exits.
    const int result = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (result != SQLITE_DONE && result != SQLITE_ROW) fail(db_, sql);
}
