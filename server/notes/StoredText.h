#pragma once
// A stored text column read by row without building the row: its size in bytes from the row's
// header alone (the text itself, which may be megabytes in a chain of overflow pages, is not
// read), and its bytes on demand. A share page learns what its making will cost before it
// reads anything, so many views of a large note waiting for room hold the database lock for
// microseconds each, not for a read of the note.
#include <cstddef>
#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_blob;

namespace qx::server {

class StoredText {
public:
    // `table`.`column` of the main database; nothing is opened until a row is asked for.
    StoredText(sqlite3* db, const char* table, const char* column)
        : db_(db), table_(table), column_(column) {}
    ~StoredText();
    StoredText(const StoredText&) = delete;
    StoredText& operator=(const StoredText&) = delete;

    // The bytes the row's text holds; throws DatabaseError when the row is gone or holds no
    // text.
    std::size_t size(std::int64_t rowid);
    // The row's text.
    std::string read(std::int64_t rowid);

private:
    void open(std::int64_t rowid);

    sqlite3* db_;
    const char* table_;
    const char* column_;
    sqlite3_blob* blob_ = nullptr;
    std::int64_t rowid_ = 0;
};

} // namespace qx::server
