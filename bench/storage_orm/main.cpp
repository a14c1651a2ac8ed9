// Compares the object-relational and key-value mappings with hand-written code on the same
// work: saving 10,000 records of 30 properties in one transaction, one by one and as one bulk
// save (both against a reused raw prepared INSERT), searching 5,000 of them back into records
// (against a raw step loop that fills the same structs), and making 5,000 records from parsed JSON
// dictionaries (against hand-written field assignment). Prints `ratio NAME VALUE` (ours / baseline,
// lower is better): the median of seven rounds whose sides alternate (ours first in even rounds,
// the baseline first in odd ones).
#include "storage/orm/DBRecord.h"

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
// The database the mapping works on. main sets it before the first record is saved and drops it
// before the folder is deleted.
std::shared_ptr<DBHelper> gHelper;
}

// A note-like record: 12 texts, 12 integers, 4 doubles, 2 flags.
class BenchNote : public DBRecord<BenchNote> {
    QX_OBJECT(BenchNote, qx::Object)
public:
    std::string note_id, team_id, team_role, title, content, theme, visibility, privacy, top,
        display, content_text, extra_text;
    std::int64_t create_at = 0, update_at = 0, delete_at = 0, top_at = 0, local_at = 0, sort = 0,
                 notify_year = 0, notify_month = 0, notify_day = 0, notify_hour = 0,
                 notify_minute = 0, constant_times = 0;
    double score = 0, weight = 0, lat = 0, lng = 0;
    signed char isLocal = 0, isUpdate = 0;

    static std::shared_ptr<DBHelper> getUsingDBHelper() { return gHelper; }
    // The raw statements below spell this name out, so a change here has to be made there too.
    static std::string getTableName() { return "bench_note_42"; }
    static std::vector<std::string> getPrimaryKeyUnionArray() { return {"note_id"}; }
};

QX_DEFINE_RECORD(BenchNote, QX_PROPERTY(note_id), QX_PROPERTY(team_id), QX_PROPERTY(team_role),
                 QX_PROPERTY(title), QX_PROPERTY(content), QX_PROPERTY(theme),
                 QX_PROPERTY(visibility), QX_PROPERTY(privacy), QX_PROPERTY(top),
                 QX_PROPERTY(display), QX_PROPERTY(content_text), QX_PROPERTY(extra_text),
                 QX_PROPERTY(create_at), QX_PROPERTY(update_at), QX_PROPERTY(delete_at),
                 QX_PROPERTY(top_at), QX_PROPERTY(local_at), QX_PROPERTY(sort),
                 QX_PROPERTY(notify_year), QX_PROPERTY(notify_month), QX_PROPERTY(notify_day),
                 QX_PROPERTY(notify_hour), QX_PROPERTY(notify_minute), QX_PROPERTY(constant_times),
                 QX_PROPERTY(score), QX_PROPERTY(weight), QX_PROPERTY(lat), QX_PROPERTY(lng),
                 QX_PROPERTY(isLocal), QX_PROPERTY(isUpdate))

namespace {

// kSearch may not exceed kSave: the search expects exactly kSearch matches among the saved rows,
// and the dictionaries are made from the first kSearch notes. An odd kRounds gives the median a
// true middle value.
constexpr int kSave = 10000;
constexpr int kSearch = 5000;
constexpr int kRounds = 7;

// These four name tables pair by position with the four field functions below. Changing the order
// in one place only would put values under the wrong column of the same type, with no error from
// SQLite.
const char* const kTexts[] = {"note_id", "team_id", "team_role",    "title",
                              "content", "theme",   "visibility",   "privacy",
                              "top",     "display", "content_text", "extra_text"};
const char* const kInts[] = {"create_at",  "update_at",   "delete_at",     "top_at",
                             "local_at",   "sort",        "notify_year",   "notify_month",
                             "notify_day", "notify_hour", "notify_minute", "constant_times"};
const char* const kDoubles[] = {"score", "weight", "lat", "lng"};
const char* const kFlags[] = {"isLocal", "isUpdate"};

// The pointers lead into the record itself, so they are valid only while it lives. Both raw sides
// and the hand-written one walk a record through these lists.
std::vector<std::string*> textFields(BenchNote& n) {
    return {&n.note_id,    &n.team_id, &n.team_role, &n.title,   &n.content,      &n.theme,
            &n.visibility, &n.privacy, &n.top,       &n.display, &n.content_text, &n.extra_text};
}
std::vector<std::int64_t*> intFields(BenchNote& n) {
    return {&n.create_at,  &n.update_at,   &n.delete_at,     &n.top_at,
            &n.local_at,   &n.sort,        &n.notify_year,   &n.notify_month,
            &n.notify_day, &n.notify_hour, &n.notify_minute, &n.constant_times};
}
std::vector<double*> doubleFields(BenchNote& n) {
    return {&n.score, &n.weight, &n.lat, &n.lng};
}
std::vector<signed char*> flagFields(BenchNote& n) {
    return {&n.isLocal, &n.isUpdate};
}

// Gives every record distinct, predictable values. For i = 3 the title is "title value 3",
// create_at is 3000, delete_at is 3002, each double is 0.75 and isLocal is 1; isUpdate keeps its
// 0.
std::vector<std::shared_ptr<BenchNote>> makeNotes() {
    std::vector<std::shared_ptr<BenchNote>> notes;
    for (int i = 0; i < kSave; ++i) {
        auto n = std::make_shared<BenchNote>();
        int k = 0;
        for (auto* t : textFields(*n))
            *t = std::string(kTexts[k++]) + " value " + std::to_string(i);
        k = 0;
        for (auto* v : intFields(*n))
            *v = static_cast<std::int64_t>(i) * 1000 + k++;
        // Replaces the value from the loop (3001 for i = 3) with the plain index, so that
        // "update_at < 5000" matches exactly the first 5,000 of the 10,000 records.
        n->update_at = i;
        for (auto* d : doubleFields(*n))
            *d = i * 0.25;
        n->isLocal = static_cast<signed char>(i % 2);
        notes.push_back(n);
    }
    return notes;
}

// Texts, integers, doubles, flags: the raw insert binds and the raw select reads in this same
// order, so the three must change together.
std::string columnList() {
    std::string cols;
    for (auto* c : kTexts)
        cols += std::string(cols.empty() ? "" : ",") + c;
    for (auto* c : kInts)
        cols += std::string(",") + c;
    for (auto* c : kDoubles)
        cols += std::string(",") + c;
    for (auto* c : kFlags)
        cols += std::string(",") + c;
    return cols;
}

double seconds(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Also called inside the timed work, on both sides, where it costs one comparison per call. A
// failed step ends the run, so no ratio is printed from incomplete work.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "benchmark step failed: %s\n", what);
        std::exit(1);
    }
}

// --- raw baselines over the same file layout

void rawSave(sqlite3* db, std::vector<std::shared_ptr<BenchNote>>& notes) {
    std::string cols = columnList();
    std::string marks;
    // One mark per property: 12 texts, 12 integers, 4 doubles and 2 flags make 30. A new property
    // needs this count raised, or the prepare fails on a mismatch between columns and values.
    for (int i = 0; i < 30; ++i)
        marks += i ? ",?" : "?";
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(
              db, ("replace into bench_note_42(" + cols + ") values(" + marks + ")").c_str(), -1,
              &st, nullptr) == SQLITE_OK,
          "prepare raw insert");
    // One transaction around all rows, as on the mapping's side. Without it each insert would
    // commit by itself and the time would mostly measure the disk.
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    for (auto& n : notes) {
        // Bind positions start at 1, unlike the result columns in rawSearch, which start at 0.
        int idx = 1;
        for (auto* t : textFields(*n))
            sqlite3_bind_text(st, idx++, t->c_str(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
        for (auto* v : intFields(*n))
            sqlite3_bind_int64(st, idx++, *v);
        for (auto* d : doubleFields(*n))
            sqlite3_bind_double(st, idx++, *d);
        for (auto* f : flagFields(*n))
            sqlite3_bind_int(st, idx++, *f);
        check(sqlite3_step(st) == SQLITE_DONE, "raw insert");
        // A stepped statement must be reset before it takes new values. Old bindings survive the
        // reset, but each round of the loop overwrites all 30.
        sqlite3_reset(st);
    }
    sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
    sqlite3_finalize(st);
}

std::vector<std::shared_ptr<BenchNote>> rawSearch(sqlite3* db) {
    std::vector<std::shared_ptr<BenchNote>> out;
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(
              db,
              ("select " + columnList() + ",rowid from bench_note_42 where update_at < ?").c_str(),
              -1, &st, nullptr) == SQLITE_OK,
          "prepare raw select");
    // The limit is exclusive: update_at 0 to 4999 match, which makes kSearch rows.
    sqlite3_bind_int64(st, 1, kSearch);
    while (sqlite3_step(st) == SQLITE_ROW) {
        auto n = std::make_shared<BenchNote>();
        int idx = 0;
        for (auto* t : textFields(*n)) {
            auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, idx));
            // The length is asked for after the text, since fetching the text may convert the
            // column. A NULL column leaves the field as the constructor made it.
            if (p) t->assign(p, static_cast<std::size_t>(sqlite3_column_bytes(st, idx)));
            ++idx;
        }
        for (auto* v : intFields(*n))
            *v = sqlite3_column_int64(st, idx++);
        for (auto* d : doubleFields(*n))
            *d = sqlite3_column_double(st, idx++);
        for (auto* f : flagFields(*n))
            *f = static_cast<signed char>(sqlite3_column_int(st, idx++));
        // After the 30 properties idx is 30, the position of the rowid added at the end of the
        // select. The record gets it so that it carries its row's identity too.
        n->setRowid(sqlite3_column_int64(st, idx));
        out.push_back(std::move(n));
    }
    sqlite3_finalize(st);
    return out;
}

// The baseline for the key-value mapping: look up each name, test the value's type, assign. A
// missing key or a value of another type leaves the field at its default, so it is no failure.
std::shared_ptr<BenchNote> handWritten(const qx::Dictionary& d) {
    auto n = std::make_shared<BenchNote>();
    int k = 0;
    for (auto* t : textFields(*n)) {
        const qx::Value& v = d.get(kTexts[k++]);
        if (auto s = v.string()) *t = *s;
    }
    // Each name table is indexed from its own start, so k goes back to 0 before every group.
    k = 0;
    for (auto* i : intFields(*n)) {
        const qx::Value& v = d.get(kInts[k++]);
        if (auto num = v.number()) *i = num->int64Value();
    }
    k = 0;
    for (auto* x : doubleFields(*n)) {
        const qx::Value& v = d.get(kDoubles[k++]);
        if (auto num = v.number()) *x = num->doubleValue();
    }
    k = 0;
    for (auto* f : flagFields(*n)) {
        const qx::Value& v = d.get(kFlags[k++]);
        if (auto num = v.number()) *f = static_cast<signed char>(num->int64Value());
    }
    return n;
}

// Takes a copy, so sorting leaves the caller's times in their order. Seven values give index 3,
// the fourth smallest; an even count would give the upper of the two middle ones, and an empty
// list is not allowed.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Medians of ours and of the baseline over kRounds rounds that alternate which side runs first;
// prepare runs before each round.
std::pair<double, double> compare(const std::function<void()>& prepare,
                                  const std::function<void()>& ours,
                                  const std::function<void()>& baseline) {
    std::vector<double> oursTimes, baselineTimes;
    for (int round = 0; round < kRounds; ++round) {
        // Runs outside the timed part and once for both sides, so it has to reset both databases.
        // An empty function skips it, which suits work that only reads.
        if (prepare) prepare();
        if (round % 2 == 0) {
            oursTimes.push_back(seconds(ours));
            baselineTimes.push_back(seconds(baseline));
        } else {
            baselineTimes.push_back(seconds(baseline));
            oursTimes.push_back(seconds(ours));
        }
    }
    return {median(oursTimes), median(baselineTimes)};
}

} // namespace

int main() {
    namespace fs = std::filesystem;
    // The process id keeps runs going on at the same time out of each other's files.
    fs::path dir = fs::temp_directory_path() / ("qx-bench-orm-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Set before the helper is made, so that whatever looks HOME up from here on finds the
    // benchmark's folder.
    setenv("HOME", dir.c_str(), 1);
    gHelper = DBHelper::initWithDBPath((dir / "orm.db").string());
    check(gHelper != nullptr, "helper");
    auto notes = makeNotes();

    // Create the table once through the mapping; the raw file gets the same schema.
    check(notes[0]->saveToDB(), "first save");
    // Reading the statement back from SQLite's own catalogue gives the raw file the column types
    // and keys the mapping chose, so the sides differ in code and not in table layout.
    std::string schema =
        gHelper->executeScalarWithSQL("select sql from sqlite_master where name='bench_note_42'")
            .value_or("");
    sqlite3* raw = nullptr;
    check(sqlite3_open((dir / "raw.db").c_str(), &raw) == SQLITE_OK, "open raw");
    check(sqlite3_exec(raw, schema.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, "raw schema");

    auto [saveOurs, saveRaw] = compare(
        [&] {
            // Both tables start each round empty. Otherwise later rounds would replace existing
            // rows, which costs a delete along with each insert, and could not be compared with
            // the first.
            gHelper->executeSQL("delete from bench_note_42");
            sqlite3_exec(raw, "delete from bench_note_42", nullptr, nullptr, nullptr);
        },
        [&] {
            // The records are saved one call at a time, but inside a single transaction, to match
            // the begin and commit of rawSave.
            gHelper->executeForTransaction([&](DBHelper&) {
                for (auto& n : notes)
                    check(n->saveToDB(), "save");
                return true;
            });
        },
        [&] { rawSave(raw, notes); });
    std::printf("ratio storage_orm_save %.3f\n", saveOurs / saveRaw);
    // The rate comes from the median round of our side: 0.05 s for the 10,000 records would print
    // 200000.
    std::printf("rate storage_orm_save_records %.0f records/s\n", kSave / saveOurs);

    // The bulk save: one prepared statement for the whole array, values bound in place.
    auto [bulkOurs, bulkRaw] = compare(
        [&] {
            gHelper->executeSQL("delete from bench_note_42");
            sqlite3_exec(raw, "delete from bench_note_42", nullptr, nullptr, nullptr);
        },
        [&] { check(BenchNote::saveToDBWithArray(notes), "bulk save"); },
        [&] { rawSave(raw, notes); });
    // The table was emptied before the last round, so the count covers that round's save alone.
    // The search below needs these rows, and the raw file holds its own 10,000 from the same
    // round.
    check(gHelper->executeScalarWithSQL("select count(*) from bench_note_42").value_or("") ==
              std::to_string(kSave),
          "bulk save row count");
    std::printf("ratio storage_orm_save_bulk %.3f\n", bulkOurs / bulkRaw);
    std::printf("rate storage_orm_save_bulk_records %.0f records/s\n", kSave / bulkOurs);

    // Nothing is prepared, since searching changes no rows. Both sides build full records and
    // check their number within the timed part.
    auto [searchOurs, searchRaw] = compare(
        {},
        [&] {
            auto found = BenchNote::searchWithWhere(DBWhere("update_at < ?", {qx::Value(kSearch)}));
            check(found.size() == kSearch, "search size");
        },
        [&] { check(rawSearch(raw).size() == kSearch, "raw search size"); });
    std::printf("ratio storage_orm_search %.3f\n", searchOurs / searchRaw);

    // The dictionaries come from the mapping and go through JSON text once, before any timing.
    // Both sides then read the same parsed values, so neither pays for the parsing.
    qx::Array dictionaries;
    for (int i = 0; i < kSearch; ++i)
        dictionaries.push_back(notes[static_cast<std::size_t>(i)]->kv_keyValues());
    auto json = qx::Value(dictionaries).toJSON();
    auto parsed = qx::Value::fromJSON(*json);
    check(parsed && parsed->isArray(), "parse");
    auto [kvOurs, kvHand] = compare(
        {},
        [&] {
            for (const auto& d : *parsed->array())
                check(BenchNote::kv_objectWithKeyValues(d) != nullptr, "kv");
        },
        [&] {
            // Each record is dropped as soon as it is checked, on both sides, so the time includes
            // building and freeing it but no growing list.
            for (const auto& d : *parsed->array())
                check(handWritten(*d.dictionary()) != nullptr, "hand-written");
        });
    std::printf("ratio storage_orm_kv %.3f\n", kvOurs / kvHand);

    // Both databases are let go before their folder is removed. The error code form keeps a failed
    // removal from throwing after the results have been printed.
    sqlite3_close(raw);
    gHelper.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);

    return 0;
}
