#pragma once
#include <memory>
#include <optional>
#include <string>

class DBHelper;

// The one database file of the notes, "Note.db" in the user's Documents directory, shared by
// every record class, and the per-user table names formed from the signed-in account.
class QXNoteDatabase {
public:
    static std::string databasePath();
    // The helper of the file: the same live helper for every record class (a change of HOME,
    // as tests make, gives the helper of the new file).
    static std::shared_ptr<DBHelper> getUsingDBHelper();
    // format with "%@" replaced by the signed-in user's id; the empty text when nobody usable
    // is signed in, which the database layer refuses, so no table is touched.
    static std::string perUserTableName(const std::string& format);
};
