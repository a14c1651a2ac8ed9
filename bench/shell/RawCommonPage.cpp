/*
 * Reads one page of rows through the SQLite C API alone, as a yardstick for the program's own
 * launch. The user id is checked first because it becomes part of the SQL text, then one
 * connection and one statement live for the length of the call. Each exit after the open closes
 * the handle, and the error text is copied before that.
 */
#include "RawCommonPage.h"

#include <sqlite3.h>

namespace {

// A table name cannot be bound as a parameter, so the id is pasted between double quotes. A hyphen
// is fine inside them; a quote character would end the name early and is refused.
bool isTableNamePart(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-'))
            return false;
    return true;
}

std::string columnText(sqlite3_stmt* statement, int column) {
    const auto* text = sqlite3_column_text(statement, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
                : std::string();
}

} // namespace

std::optional<std::vector<RawCommonRow>> readFirstCommonPage(const std::string& file,
                                                             const std::string& userId,
                                                             int pageSize, std::string* error) {
    if (!isTableNamePart(userId)) {
        *error = "the user id cannot name a table";
        return std::nullopt;
    }
    sqlite3* db = nullptr;
    // Without the create flag a missing file is an error, not a new empty database.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        *error = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return std::nullopt;
    }
    const std::string sql = "SELECT note_id, title, content_text, theme, update_at FROM "
                            "\"common_note_" +
                            userId +
                            "\" WHERE delete_at = 0 "
                            "ORDER BY top_at DESC, update_at DESC, create_at DESC LIMIT ?";
    sqlite3_stmt* statement = nullptr;
    std::optional<std::vector<RawCommonRow>> rows;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_bind_int(statement, 1, pageSize) == SQLITE_OK) {
        // Set before the first step, so a table with no matching rows gives an empty page, not
        // none.
        rows.emplace();
        int step;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW)
            rows->push_back({columnText(statement, 0), columnText(statement, 1),
                             columnText(statement, 2), columnText(statement, 3),
                             sqlite3_column_int64(statement, 4)});
        if (step != SQLITE_DONE) rows.reset();
    }
    if (!rows) *error = sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}
