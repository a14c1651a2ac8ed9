/*
 * Thin forwarding to one sqlite3_stmt: binds return SQLite's own result code, and a statement
 * already stepped must be reset before it takes new ones.
 */
#include "storage/sql/SQLStatement.h"

#include <sqlite3.h>

#include <cstdio>

SQLStatement::~SQLStatement() {
    close();
}

int SQLStatement::bindInt64(int index, std::int64_t value) {
    return sqlite3_bind_int64(statement_, index, value);
}

int SQLStatement::bindDouble(int index, double value) {
    return sqlite3_bind_double(statement_, index, value);
}

int SQLStatement::bindBorrowedText(int index, std::string_view text) {
    // A view whose data() is null binds SQL NULL, not an empty string.
    return sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_STATIC,
                               SQLITE_UTF8);
}

int SQLStatement::bindNull(int index) {
    return sqlite3_bind_null(statement_, index);
}

void SQLStatement::clearBindings() {
    if (statement_) sqlite3_clear_bindings(statement_);
}

void SQLStatement::reset() {
    // Bound values survive a reset; only clearBindings sets them back to NULL.
    if (statement_) sqlite3_reset(statement_);
    inUse_ = false;
}

void SQLStatement::close() {
    if (statement_) sqlite3_finalize(statement_);
    // Makes a second close, such as the destructor's, skip finalizing again.
    statement_ = nullptr;
    inUse_ = false;
}

std::string SQLStatement::description() const {
    char head[64];
    std::snprintf(head, sizeof head, "<SQLStatement: %p>", static_cast<const void*>(this));
    return std::string(head) + " " + std::to_string(useCount_) + " hit(s) for query " + query_;
}
