#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a list of common notes shows of a note.
struct RawCommonRow {
    std::string noteId;
    std::string title;
    std::string contentText;
    std::string theme;
    std::int64_t updateAt = 0;
};

// The first page of the user's common notes, newest first (the order of the notes list), read
// from the notes database file with plain sqlite3 as a program without the database layer
// would: open, one prepared statement, close. None (and *error) when the file or the table
// cannot be read; a user id that could not name a table is refused before any SQL.
std::optional<std::vector<RawCommonRow>> readFirstCommonPage(const std::string& file,
                                                             const std::string& userId,
                                                             int pageSize, std::string* error);
