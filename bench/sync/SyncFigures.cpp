/*
 * Times two kinds of synchronisation against plain libcurl and raw sqlite3 doing the same work,
 * then measures how memory grows with the size of an account. The full stage leaves behind a
 * synchronised HOME, a baseline database and the largest update_at seen, and the incremental stage
 * starts from these three, so the order of the stages matters. Client calls finish through
 * callbacks, which the helpers turn into blocking steps by running the main loop. A failed check
 * ends the process, so a figure is printed only after the checks before it have passed.
 */
#include "SyncFigures.h"

#include "BenchHome.h"
#include "CurlSigned.h"
#include "NotesSeed.h"
#include "PeakMemory.h"
#include "RawTableWriter.h"

#include "model/QXAccountTools.h"
#include "model/QXCommonModel.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NumberText.h"
#include "sync/QXDeviceHeaders.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXLoginRequestModel.h"
#include "sync/QXRequestModel.h"
#include "sync/QXServerAddress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

using namespace qx;
using Clock = std::chrono::steady_clock;
using bench::freshHome;
using bench::median;
using bench::noteContent;

namespace {

// Timed rounds for each side. The incremental loop runs twice this number, as each of its rounds
// times one side only.
constexpr int kRounds = 3;
constexpr int kChanges = 50; // on each side

// Being noreturn, it lets callers use a value straight after testing it, with no further error
// path. Figures already printed stay in the output, since std::exit flushes stdout.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "sync figures: %s\n", what.c_str());
    std::exit(1);
}

double seconds(Clock::time_point begin) {
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

std::string number(std::int64_t value) {
    return std::to_string(value);
}

// Points the client at the in-process server before the login request goes out, then blocks until
// the callback has run. The account it leaves signed in is the one baselineFull reads its session
// from.
void signIn(server::NotesServer& server, const std::string& username, const std::string& password) {
    QXServerAddress::setNotesServerBaseURL(server.baseURL());
    bool done = false, ok = false;
    QXLoginRequestModel::loadLoginPassword(password, username, "on",
                                           [&](const Value&, bool success) {
                                               ok = success;
                                               done = true;
                                           });
    // The result of the wait needs no test of its own: after a timeout ok is still false, so the
    // check below ends the run.
    dispatch::MainLoop::runUntil([&] { return done; }, std::chrono::minutes(1));
    if (!ok || !QXAccountTools::account()) die("sign-in failed");
}

// Turns one asynchronous client call into a blocking one and returns the success flag it reported.
// Call it on the thread that runs the main loop, because the result arrives through the main
// queue.
bool runChainStep(const std::function<void(std::function<void(bool)>)>& step) {
    // An empty optional means "not finished yet", which keeps a reported failure (false) apart
    // from no answer. The callback shares ownership, so the slot lives as long as either side
    // needs it.
    auto outcome = std::make_shared<std::optional<bool>>();
    // The callback may come on another thread, so the write is posted to the main queue, where the
    // waiting condition is also evaluated. The flag then needs no lock.
    step([outcome](bool ok) { dispatch::Queue::main()->async([outcome, ok] { *outcome = ok; }); });
    if (!dispatch::MainLoop::runUntil([&] { return outcome->has_value(); },
                                      std::chrono::minutes(10)))
        die("a synchronisation step did not complete");
    return **outcome;
}

// Pairs each array name in the full reply with the prefix of the table that stores it; the user id
// is appended to form the table name. Table creation and row insertion both walk this list, so a
// kind added here is covered by both.
const std::vector<std::pair<std::string, std::string>>& fullArrays() {
    static const std::vector<std::pair<std::string, std::string>> arrays{
        {"common_notes", "common_note_"},
        {"todo_notes", "todo_note_outside_"},
        {"todo_chunks", "todo_note_chunks_"},
        {"timeline_notes", "timeline_note_outside_"},
        {"timeline_chunks", "timeline_note_chunks_"}};
    return arrays;
}

// What one baseline download leaves for later: the reply size and row count for the printed
// figures, and the largest update_at, from which the incremental pulls start.
struct Baseline {
    std::size_t replyBytes = 0;
    std::int64_t rows = 0;
    std::int64_t largestUpdateAt = 0;
};

// The baseline of the full sync: GET, parse, insert in one transaction.
Baseline baselineFull(const std::string& url, const std::string& schemaFile,
                      const std::string& file, const std::string& userId) {
    auto account = QXAccountTools::account();
    CurlSigned http(account->session_id, QXDeviceHeaders::deviceId(),
                    QXDeviceHeaders::deviceName());
    // Each round must insert into an empty file; with the last round's rows still there, the
    // upserts would update instead of insert and the time would mean something else.
    std::filesystem::remove(file);
    std::vector<std::string> tables;
    for (const auto& [array, table] : fullArrays())
        tables.push_back(table + userId);
    RawTableWriter writer(file, schemaFile, tables);
    Baseline out;
    const std::string reply = http.perform({{"GET", url, ""}})[0];
    out.replyBytes = reply.size();
    // With exceptions turned off, a malformed reply parses to a discarded value, which is not an
    // object and so falls into the refusal below.
    const auto json = nlohmann::json::parse(reply, nullptr, false);
    if (!json.is_object() || json.value("code", "") != "OperationSuccess")
        die("baseline: the full reply was refused");
    writer.begin();
    for (const auto& [array, table] : fullArrays()) {
        auto it = json.find(array);
        if (it == json.end() || !it->is_array()) continue;
        for (const auto& record : *it) {
            // Records marked as deleted are not stored. They count neither towards the rows nor
            // towards the largest update_at.
            if (record.value("delete_at", std::int64_t{0}) != 0) continue;
            writer.upsert(table + userId, record);
            out.largestUpdateAt =
                std::max(out.largestUpdateAt, record.value("update_at", std::int64_t{0}));
            ++out.rows;
        }
    }
    writer.commit();
    return out;
}

// Another client's session (a second device of the account), signed in with plain libcurl.
std::string otherClientSession(const std::string& base, const std::string& username,
                               const std::string& password) {
    // Starts with an empty session id because the login is what produces one. The caller must use
    // the same device id and name with the returned session.
    CurlSigned http("", "bench-device-B", "bench B");
    nlohmann::json body{{"username", username},
                        {"password", QXLoginRequestModel::preparedPassword(password)},
                        {"kickout", "on"}};
    const auto reply = nlohmann::json::parse(
        http.perform({{"POST", base + "/password_login", body.dump()}})[0], nullptr, false);
    if (!reply.is_object() || !reply.contains("session_id")) die("the other client's sign-in");
    return reply["session_id"].get<std::string>();
}

// The tag goes into the content, so every round's edit differs from the one before, while the
// other fields depend on the note number alone or are fixed.
std::string updateBody(int i, const std::string& tag) {
    return nlohmann::json{{"note_id", "c" + number(i)},
                          {"title", "note " + number(i)},
                          {"content", noteContent(i, tag)},
                          {"theme", "theme1"},
                          {"privacy", "off"},
                          {"top", "off"},
                          {"top_at", 0}}
        .dump();
}

// Builds one PUT for each note from first to first + 49. The position in the list gives the note
// number, which the baseline push uses to match replies to notes.
std::vector<CurlRequest> updates(const std::string& base, int first, const std::string& tag) {
    std::vector<CurlRequest> requests;
    for (int i = first; i < first + kChanges; ++i)
        requests.push_back(
            {"PUT", base + "/common_note?note_id=c" + number(i), updateBody(i, tag)});
    return requests;
}

// Takes the replies of a whole batch; the first refusal ends the run, with at most 200 characters
// of the reply in the message.
void checkAll(const std::vector<std::string>& replies, const char* what) {
    for (const auto& reply : replies)
        if (nlohmann::json::parse(reply, nullptr, false).value("code", "") != "OperationSuccess")
            die(std::string(what) + " refused: " + reply.substr(0, 200));
}

// The 50 local edits, stored as the editor stores an offline edit (pending).
void localEdits(int first, const std::string& tag) {
    for (int i = first; i < first + kChanges; ++i) {
        auto note =
            QXCommonModel::searchSingleWithWhere(DBWhere("note_id = ?", {Value("c" + number(i))}));
        if (!note) die("no local note c" + number(i));
        note->setContent(noteContent(i, tag));
        // Marks the row as pending, which is what push-all must clear: after the timed round the
        // caller checks that no row still has isUpdate or isLocal set.
        note->isUpdate = 1;
        if (!note->updateToDB()) die("local edit failed");
    }
}

} // namespace

// Must run on the thread of the main loop, with an account that userId, username and password all
// describe. Each round switches HOME to a folder under root, so afterwards HOME is the last
// quarter-account folder.
void runSyncFigures(server::NotesServer& server, const std::string& userId,
                    const std::string& username, const std::string& password,
                    const std::string& root) {
    if (!bench::seedNotes(server, userId, bench::NotesSeed{})) die("seeding failed");
    const std::string base = server.baseURL();
    const std::string fullURL = base + "/upgrade/all";

    // ---- Full first sync -----------------------------------------------------------------
    std::vector<double> oursTimes, baseTimes;
    // The most the process's resident memory rose over its size at the start of one of our
    // full downloads (the server in this process streams its reply in slices within its
    // budget, so what rises is the client's).
    std::int64_t oursPeak = 0;
    Baseline baseline;
    std::string schemaFile;
    for (int round = 0; round < kRounds; ++round) {
        // A new HOME gives the client an empty database, so every round is a first sync. Signing
        // in has to follow it, as the account belongs to the HOME.
        freshHome(root, "full-" + number(round));
        signIn(server, username, password);
        schemaFile = QXNoteDatabase::databasePath();
        auto ours = [&] {
            // Taken before the clock starts, so that resetting the peak is not timed. The value
            // returned is the base that is subtracted from the peak below.
            const std::int64_t resident = bench::resetPeakMemory();
            const auto begin = Clock::now();
            if (!runChainStep([](std::function<void(bool)> done) {
                    QXRequestModel::loadAllNoteProgressBlock([](float) {}, std::move(done));
                }))
                die("the full download failed");
            oursTimes.push_back(seconds(begin));
            oursPeak = std::max(oursPeak, bench::peakMemory() - resident);
        };
        auto theirs = [&] {
            const auto begin = Clock::now();
            baseline = baselineFull(fullURL, schemaFile, root + "/baseline-full.db", userId);
            baseTimes.push_back(seconds(begin));
        };
        // The baseline needs the client's tables for its schema: ours makes them on first use.
        if (round % 2 == 0 || !std::filesystem::exists(schemaFile)) {
            ours();
            theirs();
        } else {
            // Another round's file holds the same schema.
            schemaFile = root + "/full-0/Documents/Note.db";
            theirs();
            ours();
        }
    }
    const std::int64_t rows = baseline.rows;
    // Compares the last round's database with the server's own count, so a fast but incomplete
    // download cannot yield a figure. Only common notes are counted here.
    if (QXCommonModel::rowCountWithWhere() != server.recordCount("common_note", userId))
        die("the full sync stored " + number(QXCommonModel::rowCountWithWhere()) + " notes");
    std::printf("rate sync_full %s rows/s\n",
                numtext::formatFixed(static_cast<double>(rows) / median(oursTimes), 0).c_str());
    std::printf("rate sync_full_baseline %s rows/s\n",
                numtext::formatFixed(static_cast<double>(rows) / median(baseTimes), 0).c_str());
    // Time over time, so below 1 means ours is faster: medians of 1.5 s against 2.0 s print 0.750.
    std::printf("ratio sync_full %s\n",
                numtext::formatFixed(median(oursTimes) / median(baseTimes), 3).c_str());
    std::printf("rate sync_full_peak_memory %s KiB (the resident size's rise during the full "
                "download, the most of %d rounds)\n",
                number(oursPeak / 1024).c_str(), kRounds);
    std::printf("# sync_full reply %s bytes, %s rows\n",
                number(static_cast<std::int64_t>(baseline.replyBytes)).c_str(),
                number(rows).c_str());

    // ---- Incremental sync ----------------------------------------------------------------
    // The last round's HOME is synchronised; the other client edits 50 notes on the server,
    // this client 50 others offline; then push-all and pull-all (ours) or the same requests
    // (baseline), alternating which side goes first. Before its round each side catches up,
    // untimed, with what the other side's rounds changed, so both pull only the round's 100.
    const std::string otherSession = otherClientSession(base, username, password);
    CurlSigned other(otherSession, "bench-device-B", "bench B");
    std::vector<double> oursInc, baseInc;
    // Continues from the last full baseline, whose file the writer below reopens. The two belong
    // together: a higher mark than the file's rows would leave changes out of the next pull.
    std::int64_t watermark = baseline.largestUpdateAt;
    std::int64_t pulledRows = 0;
    const std::string baselineFile = root + "/baseline-full.db";
    const std::string commonTable = "common_note_" + userId;
    auto account = QXAccountTools::account();
    CurlSigned http(account->session_id, QXDeviceHeaders::deviceId(),
                    QXDeviceHeaders::deviceName());
    std::vector<std::string> tables;
    for (const auto& [array, table] : fullArrays())
        tables.push_back(table + userId);
    RawTableWriter store(baselineFile, schemaFile, tables);
    // The baseline's pull: the five kinds at once from its watermark, rows written by kind.
    auto baselinePull = [&] {
        static const std::vector<std::pair<std::string, std::string>> paths{
            {"/common_notes", "common_note_"},
            {"/upgrade/todo_notes", "todo_note_outside_"},
            {"/upgrade/todo_chunks", "todo_note_chunks_"},
            {"/timeline_notes", "timeline_note_outside_"},
            {"/timeline_chunks", "timeline_note_chunks_"}};
        std::vector<CurlRequest> pulls;
        // Asks from one past the newest update_at already held, so the record that set the
        // watermark is not fetched again.
        for (const auto& [path, table] : paths)
            pulls.push_back({"GET", base + path + "?update_at=" + number(watermark + 1), ""});
        const auto replies = http.perform(pulls);
        std::int64_t rowsPulled = 0;
        store.begin();
        for (std::size_t k = 0; k < replies.size(); ++k) {
            const auto json = nlohmann::json::parse(replies[k], nullptr, false);
            if (json.value("code", "") != "OperationSuccess") die("baseline pull refused");
            // The array's name is not looked at: whatever array a reply holds goes to the table
            // paired with its request. This relies on replies and paths having the same order.
            for (const auto& [key, value] : json.items()) {
                if (!value.is_array()) continue;
                for (const auto& record : value) {
                    store.upsert(paths[k].second + userId, record);
                    watermark = std::max(watermark, record.value("update_at", std::int64_t{0}));
                    ++rowsPulled;
                }
            }
        }
        store.commit();
        return rowsPulled;
    };
    auto oursPullAll = [] {
        return runChainStep([](std::function<void(bool)> done) {
            QXRequestModel::loadLatestDispatchAllNoteCompleteBlock(std::move(done));
        });
    };
    for (int round = 0; round < 2 * kRounds; ++round) {
        // Gives the order ours, baseline, baseline, ours, ours, baseline over the six rounds, so
        // each side gets three turns and the lead changes from pair to pair.
        const bool oursTurn = (round % 2 == 0) == ((round / 2) % 2 == 0);
        const std::string tag = "round" + number(round);
        // Each round takes 100 fresh note numbers, so no edit meets one from another round. Round
        // 0 edits c1 to c50 remotely and c51 to c100 locally; round 5 ends at c600.
        const int remoteFirst = 1 + round * 2 * kChanges;
        const int localFirst = remoteFirst + kChanges;
        if (oursTurn) {
            // The catch-up has to come before the other client's edits below; after them it would
            // fetch those edits untimed and leave the timed pull with too little.
            if (!oursPullAll()) die("pull-all reported a failure");
        } else {
            baselinePull();
        }
        checkAll(other.perform(updates(base, remoteFirst, tag + "-remote")), "other client");
        if (oursTurn) {
            localEdits(localFirst, tag + "-local");
            // Reset after the catch-up and the other client's 50 updates, which go to the same
            // path. Otherwise the count checked below would include them.
            server.resetRequestCounts();
            const auto begin = Clock::now();
            const bool pushed = runChainStep([](std::function<void(bool)> done) {
                QXRequestModel::loadSncLocalDispatchAllNoteCompleteBlock(std::move(done));
            });
            // Runs only after the push has finished, so the measured time is the sum of both
            // steps.
            const bool pulled = oursPullAll();
            oursInc.push_back(seconds(begin));
            if (!pushed || !pulled) die("push-all or pull-all reported a failure");
            // Only the changed rows travel: one update per local edit, no full download.
            if (server.requestCount("/common_note") != kChanges ||
                server.requestCount("/upgrade/all") != 0)
                die("the incremental sync sent more than the changes");
            if (QXCommonModel::rowCountWithWhere(DBWhere("isUpdate = 1 or isLocal = 1")) != 0)
                die("rows stayed pending");
        } else {
            const auto begin = Clock::now();
            const auto pushReplies = http.perform(updates(base, localFirst, tag + "-local"));
            store.begin();
            for (std::size_t i = 0; i < pushReplies.size(); ++i) {
                const auto json = nlohmann::json::parse(pushReplies[i], nullptr, false);
                // Clears the pending mark and takes over the server's update_at for the pushed
                // note. The watermark is left alone, so the pull that follows brings these 50
                // notes back along with the 50 remote ones.
                store.run("UPDATE \"" + commonTable +
                              "\" SET isUpdate = 0, update_at = ? WHERE note_id = ?",
                          {number(json.value("update_at", std::int64_t{0})),
                           "c" + number(localFirst + static_cast<int>(i))});
            }
            store.commit();
            pulledRows = baselinePull();
            baseInc.push_back(seconds(begin));
            // Checked after the clock has stopped, so this second parse of the replies is not
            // charged to the baseline.
            checkAll(pushReplies, "baseline push");
        }
    }
    // The round's 50 remote and 50 pushed changes, nothing else.
    if (pulledRows != 2 * kChanges)
        die("the baseline pulled " + number(pulledRows) + " rows for 100 changes");
    // Both kinds of change count: 100 changes in a median of 0.05 s print as 2000 changes/s.
    std::printf("rate sync_incremental %s changes/s\n",
                numtext::formatFixed(2 * kChanges / median(oursInc), 0).c_str());
    std::printf("rate sync_incremental_baseline %s changes/s\n",
                numtext::formatFixed(2 * kChanges / median(baseInc), 0).c_str());
    std::printf("ratio sync_incremental %s\n",
                numtext::formatFixed(median(oursInc) / median(baseInc), 3).c_str());

    // ---- The full download's memory against the account's size ------------------------------
    // A second account a quarter the size: the client's peak should not follow the reply.
    bench::NotesSeed quarter;
    // Starts from the same defaults as the first seeding, so only the number of notes differs:
    // 10,000 common notes become 2,500 and 1,000 to-do notes become 250.
    quarter.commonNotes /= 4;
    quarter.todoNotes /= 4;
    const std::string smallName = "13800138009", smallPassword = "bench-pass-9";
    const std::string smallUser = server.createAccount(smallName, smallPassword);
    if (smallUser.empty() || !bench::seedNotes(server, smallUser, quarter))
        die("seeding the quarter account failed");
    std::int64_t quarterPeak = 0;
    // No baseline runs here, as only the rise in memory is wanted. It is measured as in the full
    // stage, so the two figures can be compared directly.
    for (int round = 0; round < 2; ++round) {
        freshHome(root, "quarter-" + number(round));
        signIn(server, smallName, smallPassword);
        const std::int64_t resident = bench::resetPeakMemory();
        if (!runChainStep([](std::function<void(bool)> done) {
                QXRequestModel::loadAllNoteProgressBlock([](float) {}, std::move(done));
            }))
            die("the quarter account's full download failed");
        quarterPeak = std::max(quarterPeak, bench::peakMemory() - resident);
    }
    std::printf("rate sync_full_peak_memory_quarter %s KiB (the same for an account of %s rows, "
                "the most of 2 rounds)\n",
                number(quarterPeak / 1024).c_str(), number(quarter.rows()).c_str());
}
