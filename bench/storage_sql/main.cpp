// Compares the SQLite access layer with raw sqlite3 calls on the same work: 10,000 five-column
// inserts inside one transaction, then reading them back. Prints `ratio NAME VALUE` (ours / raw,
// lower is better) for each: the median of seven rounds whose sides alternate (ours first in
// even rounds, raw first in odd ones), so neither side always runs on a warmer cache.
#include "storage/sql/SQLDatabase.h"
#include "storage/sql/SQLResultSet.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// Times one insert and read workload through SQLDatabase and through plain sqlite3 calls, then
// prints their ratios. Each round opens four new database files: two through the layer, with
// statement caching off and on, and two raw, one for a reused statement and one for a statement
// prepared per row. The insert timings fill the files that the read timings then scan, so inserts
// must come first. A failed check ends the program, while the timings gather in vectors that are
// reduced to medians after the last round.
constexpr int kRows = 10000;
constexpr int kRounds = 7;
constexpr const char* kCreate =
    "create table bench (id integer, name text, score real, payload blob, flag integer)";
constexpr const char* kInsert = "insert into bench values (?, ?, ?, ?, ?)";
constexpr const char* kSelect = "select id, name, score, payload, flag from bench";

// The input is built once, before any clock starts, so making the strings and blobs is charged to
// neither side. Index i in both vectors belongs to row i.
struct Rows {
    std::vector<std::string> names;
    std::vector<qx::Data> payloads;
    Rows() {
        for (int i = 0; i < kRows; ++i) {
            names.push_back("note title number " + std::to_string(i));
            // Sizes cycle from 16 to 63 bytes and the fill byte wraps at 256: row 300 gets 16 +
            // 300 % 48 = 28 bytes, each of value 44.
            payloads.emplace_back(16 + i % 48, static_cast<std::uint8_t>(i));
        }
    }
};

// Uses the steady clock, so a change of the system time during a run cannot distort the result.
double seconds(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Exits with status 1 on failure, so a step that stopped early never contributes a time to the
// medians.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "benchmark step failed: %s\n", what);
        std::exit(1);
    }
}

// --- ours

std::shared_ptr<SQLDatabase> openOurs(const std::string& path, bool cache) {
    // The path is reused in every round, and the create statement has no "if not exists", so a
    // file left from the round before would make it fail.
    std::filesystem::remove(path);
    auto db = SQLDatabase::databaseWithPath(path);
    check(db->open(), "open");
    // Both sides measure the statements, not the disk's flush.
    check(db->executeUpdate("pragma synchronous = off"), "synchronous");
    check(db->executeUpdate(kCreate), "create");
    // Set after the setup statements, so the choice is in place before the first timed insert.
    db->setShouldCacheStatements(cache);
    return db;
}

// Begin and commit lie inside the measured time, as they do in both raw insert functions.
void insertOurs(SQLDatabase& db, const Rows& rows) {
    check(db.beginTransaction(), "begin");
    for (int i = 0; i < kRows; ++i) {
        // The SQL text is handed over again for every row; with the cache off this means preparing
        // it each time, which is the cost the uncached figure shows.
        bool ok = db.executeUpdate(kInsert, {qx::Value(std::int64_t{i}), qx::Value(rows.names[i]),
                                             qx::Value(i * 0.5), qx::Value(rows.payloads[i]),
                                             qx::Value(i % 2 == 0)});
        if (!ok) check(false, "insert");
    }
    check(db.commit(), "commit");
}

// Adds something from every column, so that each value is really fetched and the total can be
// compared with readRaw. Row 3 adds id 3, name length 19, score 1.5 cut to 1, payload length 19
// and flag 0, which makes 42.
std::int64_t readOurs(SQLDatabase& db) {
    std::int64_t sum = 0;
    auto rs = db.executeQuery(kSelect);
    check(rs != nullptr, "select");
    while (rs->next()) {
        sum += rs->longForColumnIndex(0);
        sum += static_cast<std::int64_t>(rs->stringForColumnIndex(1)->size());
        sum += static_cast<std::int64_t>(rs->doubleForColumnIndex(2));
        sum += static_cast<std::int64_t>(rs->dataForColumnIndex(3)->size());
        sum += rs->boolForColumnIndex(4);
    }
    return sum;
}

// --- raw

sqlite3* openRaw(const std::string& path) {
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "raw open");
    sqlite3_exec(db, "pragma synchronous = off", nullptr, nullptr, nullptr);
    check(sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr) == SQLITE_OK, "raw create");
    return db;
}

void insertRaw(sqlite3* db, const Rows& rows) {
    check(sqlite3_exec(db, "begin exclusive transaction", nullptr, nullptr, nullptr) == SQLITE_OK,
          "raw begin");
    sqlite3_stmt* st = nullptr;
    // Prepared once outside the loop; this is the pattern the cached layer is compared with.
    check(sqlite3_prepare_v2(db, kInsert, -1, &st, nullptr) == SQLITE_OK, "raw prepare");
    for (int i = 0; i < kRows; ++i) {
        sqlite3_bind_int64(st, 1, i);
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text, and likewise of the blob
        // below, so copying is part of the raw cost too.
        sqlite3_bind_text(st, 2, rows.names[i].c_str(), static_cast<int>(rows.names[i].size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_double(st, 3, i * 0.5);
        sqlite3_bind_blob(st, 4, rows.payloads[i].data(), static_cast<int>(rows.payloads[i].size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 5, i % 2 == 0);
        if (sqlite3_step(st) != SQLITE_DONE) check(false, "raw insert");
        // A stepped statement must be reset before it can be bound again. The compiled form
        // survives, and the next pass overwrites all five bindings.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    check(sqlite3_exec(db, "commit transaction", nullptr, nullptr, nullptr) == SQLITE_OK,
          "raw commit");
}

// The same statements prepared afresh for every row, as the layer does with its cache off.
void insertRawPreparingEach(sqlite3* db, const Rows& rows) {
    check(sqlite3_exec(db, "begin exclusive transaction", nullptr, nullptr, nullptr) == SQLITE_OK,
          "raw begin");
    for (int i = 0; i < kRows; ++i) {
        sqlite3_stmt* st = nullptr;
        check(sqlite3_prepare_v2(db, kInsert, -1, &st, nullptr) == SQLITE_OK, "raw prepare");
        sqlite3_bind_int64(st, 1, i);
        sqlite3_bind_text(st, 2, rows.names[i].c_str(), static_cast<int>(rows.names[i].size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_double(st, 3, i * 0.5);
        sqlite3_bind_blob(st, 4, rows.payloads[i].data(), static_cast<int>(rows.payloads[i].size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 5, i % 2 == 0);
        if (sqlite3_step(st) != SQLITE_DONE) check(false, "raw insert");
        // Finalizing instead of resetting throws the compiled statement away, so the next row pays
        // for a full prepare.
        sqlite3_finalize(st);
    }
    check(sqlite3_exec(db, "commit transaction", nullptr, nullptr, nullptr) == SQLITE_OK,
          "raw commit");
}

// Must add up exactly what readOurs adds, because main compares the two totals. The text and blob
// are copied into a std::string and a qx::Data, so this side also pays for owned values instead of
// only peeking at SQLite's buffers.
std::int64_t readRaw(sqlite3* db) {
    std::int64_t sum = 0;
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, kSelect, -1, &st, nullptr) == SQLITE_OK, "raw select");
    while (sqlite3_step(st) == SQLITE_ROW) {
        sum += sqlite3_column_int64(st, 0);
        // The text is fetched before its byte count is asked for, so the count describes the UTF-8
        // form the pointer refers to.
        auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        sum += static_cast<std::int64_t>(
            std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(st, 1))).size());
        sum += static_cast<std::int64_t>(sqlite3_column_double(st, 2));
        auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, 3));
        sum += static_cast<std::int64_t>(qx::Data(blob, blob + sqlite3_column_bytes(st, 3)).size());
        sum += sqlite3_column_int(st, 4) != 0;
    }
    sqlite3_finalize(st);
    return sum;
}

// Sorts its own copy, leaving the caller's rounds in order. It needs at least one value; with
// seven rounds it picks index 3, the fourth smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Divides the two medians rather than taking the median of per-round ratios: 30 ms against 20 ms
// prints 1.500. The second line starts with "#" to set it apart from the ratio line.
void printRatio(const char* name, const std::vector<double>& ours, const std::vector<double>& raw) {
    std::printf("ratio %s %.3f\n", name, median(ours) / median(raw));
    std::printf("# %s: ours %.2f ms, raw %.2f ms (medians of %d alternating rounds)\n", name,
                median(ours) * 1e3, median(raw) * 1e3, kRounds);
}

// Runs both sides of one comparison, in the order the round asks for.
void bothSides(int round, const std::function<void()>& ours, const std::function<void()>& raw) {
    if (round % 2 == 0) {
        ours();
        raw();
    } else {
        raw();
        ours();
    }
}

} // namespace

int main() {
    std::string dir = (std::filesystem::temp_directory_path() / "qx-bench-sql-XXXXXX").string();
    // mkdtemp replaces the X characters inside dir itself, so the paths built from dir below point
    // into the new folder.
    if (!mkdtemp(dir.data())) return 1;
    const Rows rows;
    std::vector<double> insertOurs_, insertCached, insertRaw_, readOurs_, readRaw_, insertRawEach;

    for (int round = 0; round < kRounds; ++round) {
        auto ours = openOurs(dir + "/ours.db", false);
        auto cached = openOurs(dir + "/cached.db", true);
        sqlite3* raw = openRaw(dir + "/raw.db");
        sqlite3* rawEach = openRaw(dir + "/raw-each.db");
        bothSides(
            round,
            [&] {
                // Within this side the cached database always goes first; only the order of the
                // two sides changes between rounds.
                insertCached.push_back(seconds([&] { insertOurs(*cached, rows); }));
                insertOurs_.push_back(seconds([&] { insertOurs(*ours, rows); }));
            },
            [&] {
                insertRaw_.push_back(seconds([&] { insertRaw(raw, rows); }));
                insertRawEach.push_back(seconds([&] { insertRawPreparingEach(rawEach, rows); }));
            });
        // This file serves the insert timing alone and is not read back.
        sqlite3_close(rawEach);

        // Filled by the timed reads below and compared once both are done, outside the measured
        // time.
        std::int64_t a = 0, b = 0;
        bothSides(
            round, [&] { readOurs_.push_back(seconds([&] { a = readOurs(*ours); })); },
            [&] { readRaw_.push_back(seconds([&] { b = readRaw(raw); })); });
        check(a == b, "both sides read the same rows");
        sqlite3_close(raw);
        ours->close();
        cached->close();
    }
    // The raw side prepares once and resets, so the like-for-like figure is ours with the
    // statement cache on; the uncached figure shows the cost of re-preparing every insert.
    printRatio("storage_sql_insert", insertCached, insertRaw_);
    printRatio("storage_sql_insert_uncached", insertOurs_, insertRaw_);
    printRatio("storage_sql_insert_vs_prepare_each", insertOurs_, insertRawEach);
    printRatio("storage_sql_read", readOurs_, readRaw_);
    std::filesystem::remove_all(dir);
    return 0;
}
