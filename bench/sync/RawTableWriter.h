#pragma once
// The baseline's storage side: raw sqlite3 prepared statements. Tables are made with the
// schema the client made (copied from its file), so both sides write the same columns.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

struct sqlite3;

class RawTableWriter {
public:
    // Opens (creates) the baseline file and makes `tables` with the schema they have in
    // `schemaFile`.
    RawTableWriter(const std::string& file, const std::string& schemaFile,
                   const std::vector<std::string>& tables);
    ~RawTableWriter();
    RawTableWriter(const RawTableWriter&) = delete;
    RawTableWriter& operator=(const RawTableWriter&) = delete;

    void begin();
    void commit();
    // Inserts or replaces one record: each column takes the record's key of the same name
    // (texts, integers, reals; other values as their JSON text; absent keys NULL).
    void upsert(const std::string& table, const nlohmann::json& record);
    // Runs one statement with text arguments.
    void run(const std::string& sql, const std::vector<std::string>& args = {});

private:
    struct Table {
        std::vector<std::string> columns;
        void* statement = nullptr;
    };
    Table& table(const std::string& name);

    sqlite3* db_ = nullptr;
    std::vector<std::pair<std::string, Table>> tables_;
};
