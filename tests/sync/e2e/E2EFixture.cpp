/*
 * Runs the server and driver programs as child processes, then opens the SQLite files they leave
 * to see what each side holds. startServer() learns the port that serverURL() hands to later
 * online driver runs, so it must come before them. The two snapshot builders reduce differently
 * stored data to one shape, which lets a test compare client and server with a plain equality.
 * Client table names end in the user id, which is looked up in the server's data file, so that
 * file must already know the account.
 */
#include "E2EFixture.h"

#include "platform/foundation/NumberText.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>

namespace qx::test {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(60);
// Tests cut snapshot values at this same character, written there as '\x1f', so a change here has
// to be made in them too.
const std::string kSeparator = "\x1f";

// Runs a query over a database file opened read-only; each row's columns as texts.
std::vector<std::vector<std::string>> query(const std::string& file, const std::string& sql,
                                            const std::vector<std::string>& args = {}) {
    // Failing to open the file or prepare the statement marks the test as failed but still returns
    // an empty result, so the caller carries on.
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it has to be closed;
        // closing null does nothing.
        sqlite3_close(db);
        ADD_FAILURE() << "cannot open " << file;
        return rows;
    }
    // The server may be running and writing to its file while a test reads it, so a locked
    // database is retried for up to 10 seconds.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
        sqlite3_close(db);
        return rows;
    }
    // SQLite numbers bound parameters from 1, hence i + 1.
    for (std::size_t i = 0; i < args.size(); ++i)
        sqlite3_bind_text(statement, static_cast<int>(i + 1), args[i].c_str(), -1,
                          SQLITE_TRANSIENT);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
            // A NULL column comes back as a null pointer and is stored as empty text.
            const auto* text = sqlite3_column_text(statement, c);
            row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

std::string join(const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i)
        out += (i ? kSeparator : "") + fields[i];
    return out;
}

// A missing key, a value that is not a string, or a body that did not parse all give empty text.
std::string bodyText(const nlohmann::json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

// The first matching line decides: "pending 500" gives 500, and a figure that cannot be parsed
// gives -1, the same as no line at all.
long long DriverRun::pending() const {
    for (const auto& line : lines)
        if (line.rfind("pending ", 0) == 0) return numtext::parseInt64(line.substr(8)).value_or(-1);
    return -1;
}

bool DriverRun::printed(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// With {"edit Q other"} and the tail {"--chain", "push"} the result is --edit, "edit Q other",
// --chain, push.
std::vector<std::string> edits(const std::vector<std::string>& lines,
                               std::vector<std::string> tail) {
    std::vector<std::string> args;
    for (const auto& line : lines) {
        args.push_back("--edit");
        args.push_back(line);
    }
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
}

// A server the test left running goes through stopServer(), so its exit status is checked here
// too.
void E2ETest::TearDown() {
    if (server_ && server_->running()) stopServer();
}

void E2ETest::startServer(const std::vector<std::string>& extra) {
    // The data file is the same at each start, so records outlive a restart, while the port may
    // differ; take serverURL() anew after restarting.
    std::vector<std::string> args{"--port",    "0",
                                  "--data",    home_.file("server.db"),
                                  "--account", std::string(kAccount) + ":" + kPassword};
    args.insert(args.end(), extra.begin(), extra.end());
    // The new process starts before the assignment destroys the previous object, so stop a running
    // server first or two would share the data file.
    server_ = std::make_unique<ChildProcess>(QX_E2E_SERVER, args);
    ASSERT_TRUE(server_->running());
    auto line = server_->waitForLine("port ", kStartLimit);
    ASSERT_TRUE(line) << "the server printed no port";
    // "port 41234" gives 41234; unreadable text becomes 0, which the next check rejects.
    port_ = static_cast<int>(numtext::parseInt64(line->substr(5)).value_or(0));
    ASSERT_GT(port_, 0);
}

void E2ETest::stopServer() {
    ASSERT_TRUE(server_);
    // The server has to exit with status 0 on SIGTERM; being ended by the signal itself would give
    // 128 + 15 = 143 and fail.
    EXPECT_EQ(server_->stop(SIGTERM), 0);
}

std::string E2ETest::serverURL() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string E2ETest::clientHome(const std::string& client) const {
    const std::string path = home_.file("client-" + client);
    std::filesystem::create_directories(path);
    return path;
}

std::unique_ptr<ChildProcess> E2ETest::startDriver(const std::string& client,
                                                   const std::vector<std::string>& args,
                                                   bool offline) {
    const std::string dir = clientHome(client);
    std::vector<std::string> all;
    if (offline)
        all.push_back("--offline");
    else
        all.insert(all.end(), {"--server", serverURL()});
    // The device id and home folder depend only on the client's name, so successive runs of "A"
    // act as one device with its data kept.
    all.insert(all.end(), {"--device", "e2e-device-" + client});
    all.insert(all.end(), args.begin(), args.end());
    // The XDG variables are set along with HOME because inherited values could point outside the
    // client's own folder.
    return std::make_unique<ChildProcess>(
        QX_E2E_DRIVER, all,
        std::map<std::string, std::string>{{"HOME", dir},
                                           {"XDG_CONFIG_HOME", dir + "/.config"},
                                           {"XDG_CACHE_HOME", dir + "/.cache"},
                                           {"XDG_DATA_HOME", dir + "/.local/share"}});
}

DriverRun E2ETest::runDriver(const std::string& client, const std::vector<std::string>& args,
                             bool offline) {
    auto driver = startDriver(client, args, offline);
    DriverRun run;
    // finish() reads the remaining output, so lines() is complete only after it.
    run.status = driver->finish();
    run.lines = driver->lines();
    return run;
}

DriverRun E2ETest::signInClient(const std::string& client, const std::vector<std::string>& lines) {
    return runDriver(client, edits(lines, {"--account", std::string(kAccount) + ":" + kPassword,
                                           "--chain", "signin"}));
}

std::string E2ETest::userId() const {
    auto rows =
        query(home_.file("server.db"), "SELECT user_id FROM users WHERE username = ?", {kAccount});
    return rows.empty() ? std::string() : rows[0][0];
}

void E2ETest::rewriteClient(const std::string& client, std::string sql) const {
    const std::string uid = userId();
    // The search resumes after the inserted id, so replaced text is not scanned again. With id 42,
    // "outbox_%u" becomes "outbox_42".
    for (auto at = sql.find("%u"); at != std::string::npos; at = sql.find("%u", at + uid.size()))
        sql.replace(at, 2, uid);
    const std::string file = home_.file("client-" + client) + "/Documents/Note.db";
    sqlite3* db = nullptr;
    char* problem = nullptr;
    // Without the create flag a missing file is reported as a failure instead of becoming a new,
    // empty database.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &problem) != SQLITE_OK)
        ADD_FAILURE() << (problem ? problem : sqlite3_errmsg(db)) << " in " << sql;
    sqlite3_free(problem);
    sqlite3_close(db);
}

Snapshot E2ETest::clientSnapshot(const std::string& client) const {
    const std::string file = home_.file("client-" + client) + "/Documents/Note.db";
    const std::string uid = userId();
    Snapshot snapshot;
    auto read = [&](const std::string& kind, const std::string& sql) {
        // Indexing creates the kind even when no row follows, so an empty table still equals the
        // server's empty entry and at() finds it.
        auto& table = snapshot[kind];
        for (auto& row : query(file, sql))
            table[row[0]] = join({row.begin() + 1, row.end()});
    };
    for (const auto& [kind, table] : std::vector<std::pair<std::string, std::string>>{
             {"common_note", "common_note_"},
             {"todo_note", "todo_note_outside_"},
             {"timeline_note", "timeline_note_outside_"}})
        read(kind, "SELECT note_id, title, content FROM " + table + uid +
                       " WHERE ifnull(delete_at, 0) = 0");
    read("todo_chunk", "SELECT chunk_id, note_id, content FROM todo_note_chunks_" + uid +
                           " WHERE ifnull(delete_at, 0) = 0");
    read("timeline_chunk", "SELECT chunk_id, note_id, content FROM timeline_note_chunks_" + uid +
                               " WHERE ifnull(delete_at, 0) = 0");
    read("folder", "SELECT folder_id, ifnull(parent_folder_id, ''), folder_name FROM folder_" +
                       uid + " WHERE ifnull(delete_at, 0) = 0");
    // Links have no deletion filter here: each row in the table counts.
    read("folder_note", "SELECT note_id, folder_id FROM folder_note_" + uid);
    return snapshot;
}

Snapshot E2ETest::serverSnapshot() const {
    Snapshot snapshot;
    // Enters each kind up front, matching the client's snapshot where the account has no records
    // of it.
    for (const char* kind : {"common_note", "todo_note", "todo_chunk", "timeline_note",
                             "timeline_chunk", "folder", "folder_note"})
        snapshot[kind];
    auto rows = query(home_.file("server.db"),
                      "SELECT kind, id, parent, body FROM records WHERE user_id = ? AND "
                      "delete_at = 0",
                      {userId()});
    for (const auto& row : rows) {
        const std::string& kind = row[0];
        // Exceptions are turned off, so a malformed body shows up as empty fields in the
        // comparison.
        const auto body = nlohmann::json::parse(row[3], nullptr, false);
        // Field order must match the column order in clientSnapshot(): an item under note n1 with
        // content c becomes n1, the separator, c. Other kinds are skipped, since the client's side
        // has no entry for them.
        std::string value;
        if (kind == "common_note" || kind == "todo_note" || kind == "timeline_note")
            value = join({bodyText(body, "title"), bodyText(body, "content")});
        else if (kind == "todo_chunk" || kind == "timeline_chunk")
            value = join({row[2], bodyText(body, "content")});
        else if (kind == "folder")
            value = join({row[2], bodyText(body, "folder_name")});
        else if (kind == "folder_note")
            value = row[2];
        else
            continue;
        snapshot[kind][row[1]] = value;
    }
    return snapshot;
}

std::map<std::string, std::string> E2ETest::serverLocks(const std::string& field) const {
    std::map<std::string, std::string> values;
    for (const auto& row : query(home_.file("server.db"),
                                 "SELECT body FROM records WHERE user_id = ? AND kind = "
                                 "'common_note' AND delete_at = 0",
                                 {userId()})) {
        const auto body = nlohmann::json::parse(row[0], nullptr, false);
        // Titles are the keys, so of several live notes sharing a title only the last one read
        // remains.
        values[bodyText(body, "title")] = bodyText(body, field.c_str());
    }
    return values;
}

std::map<std::string, std::string> E2ETest::clientLocks(const std::string& client,
                                                        const std::string& field) const {
    std::map<std::string, std::string> values;
    // A column name cannot be a bound parameter, so the field is put straight into the SQL and
    // must name a real column of the table.
    for (const auto& row : query(home_.file("client-" + client) + "/Documents/Note.db",
                                 "SELECT title, " + field + " FROM common_note_" + userId() +
                                     " WHERE ifnull(delete_at, 0) = 0"))
        values[row[0]] = row[1];
    return values;
}

std::multimap<std::string, std::string> E2ETest::titlesAndContents(const std::string& client,
                                                                   const std::string& table) const {
    // A multimap keeps rows with equal titles apart, as when one note has several backups.
    std::multimap<std::string, std::string> notes;
    for (auto& row : query(home_.file("client-" + client) + "/Documents/Note.db",
                           "SELECT title, content FROM " + table + "_" + userId()))
        notes.emplace(row[0], row[1]);
    return notes;
}

std::multimap<std::string, std::string> E2ETest::recycled(const std::string& client) const {
    return titlesAndContents(client, "recycle_note");
}

std::multimap<std::string, std::string> E2ETest::backups(const std::string& client) const {
    return titlesAndContents(client, "common_record_note");
}

} // namespace qx::test
