// The notes server's memory on every path a stranger or one account can drive:
//
//   rate server_patch_without_length_taken MIB MiB   the most one of 3 PATCH requests without a
//                                                    length got the server to take (512 sent)
//   rate server_unfinished_heads_peak KIB KiB        12,000 connections holding 65,000-byte
//   rate server_unfinished_heads_after KIB KiB       unfinished heads (and after they close)
//   rate server_number_bodies_peak KIB KiB           16 bodies of one 4 MiB number at once, no
//                                                    account
//   rate server_signed_bodies_peak KIB KiB           16 signed bodies of 3.5 MiB of empty
//                                                    objects at once, signed in
//   rate server_share_view_peak KIB KiB              one view of a note of 8 MB of "["
//   rate server_share_views_other_request MS ms      another account's request during 4 views
//   rate server_unread_views_32_peak KIB KiB         32 (64) viewers of an 8 MiB note's share
//   rate server_unread_views_64_peak KIB KiB         page that ask and do not read
//   rate server_pull_one_peak KIB KiB                a pull of an account of 20 notes of 8 MiB,
//   rate server_pull_four_peak KIB KiB               then four at once, and another account's
//   rate server_pulls_other_request MS ms            request meanwhile
//   rate server_refused_bodies_during KIB KiB        a steady flood of 2.2 MiB bodies past the
//   rate server_refused_bodies_after KIB KiB         budget (most refused): resident at its end,
//                                                    and once it stopped
//
// The first four and the refused bodies run against the server executable (its resident size
// over its start); the others against a server in a process of their own, with the client (which
// holds each body, and each pulled reply, once), so their peaks are over that process's start.
#include "MemoryPathsBench.h"

#include "AttackClient.h"
#include "BenchAccounts.h"
#include "BenchProcess.h"
#include "NotesServer.h"
#include "NotesTestClient.h"
#include "RawConnection.h"
#include "StressAttacks.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qx::server::test {

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, cut rather than rounded: 1.9 ms gives 1, and anything under a millisecond
// gives 0.
long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Sends `head` then `body` (from where it is) over a connection of its own; answers whether
// all of it went out.
bool sendRequest(int port, const std::string& head, const std::string& body) {
    AttackConnection connection(port, std::chrono::seconds(30));
    // The checks run left to right and stop at the first failure, so the body is not tried once
    // the head has failed.
    if (!connection.connected() || !connection.sendAll(head) || !connection.sendAll(body))
        return false;
    // The reply's content is dropped. Reading it through keeps the connection open until the
    // server is done, so the server does its work on the body instead of meeting a client that has
    // already left.
    connection.readAll();
    return true;
}

// Sends the same body once for each head, all at the same time, and returns when every reply has
// been read. The threads share one body by reference, so the sending side holds it once however
// many heads there are. What sendRequest answers is dropped: a refused or cut request does not
// fail the caller, which looks at the server's memory instead.
void sendAtOnce(int port, const std::vector<std::string>& heads, const std::string& body) {
    std::vector<std::future<bool>> sent;
    // std::launch::async gives each request a thread at once; a deferred launch would run them one
    // after another inside get(), and the bodies would never be in the server together.
    for (const std::string& head : heads)
        sent.push_back(
            std::async(std::launch::async, [&] { return sendRequest(port, head, body); }));
    for (auto& s : sent)
        s.get();
}

// The head of a POST whose body the caller sends next. `length` must be that body's exact size in
// bytes, and `more` must be whole header lines, each ending in CRLF, because the blank line that
// ends the head follows it directly.
std::string postHead(const std::string& target, std::size_t length, const std::string& more = "") {
    return "POST " + target +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nConnection: "
           "close\r\nContent-Length: " +
           std::to_string(length) + "\r\n" + more + "\r\n";
}

// Both figures are differences from `before`, the server's resident size in KiB taken by the
// caller ahead of the load. The level handed to residentSettledTo is 16 * 1024 KiB, so 16 MiB
// above that start. Call it only once the load is over, or the second figure would still include
// it.
void printServerMemory(const std::string& name, const RunningServer& server, long before) {
    std::printf("rate server_%s_peak %ld KiB (over its start)\n", name.c_str(),
                peakResidentKiB(server.pid()) - before);
    std::printf("rate server_%s_after %ld KiB (over its start)\n", name.c_str(),
                server.residentSettledTo(before + 16 * 1024) - before);
}

// Offers the server bodies of unknown size: three connections at once each send a PATCH head with
// neither a length nor a chunked encoding, then up to 512 blocks of 1 MiB. The largest count of
// the three is printed, and the server's memory after them.
bool patchWithoutLength() {
    RunningServer server;
    if (server.port() <= 0 || !server.answers()) return false;
    // Taken after the server has answered a request, so that what it needs to start and serve at
    // all is not counted as the cost of the load.
    const long before = residentKiB(server.pid());
    const std::string block(1024 * 1024, '[');
    std::vector<std::future<int>> sent;
    for (int i = 0; i < 3; ++i)
        sent.push_back(std::async(std::launch::async, [&] {
            AttackConnection connection(server.port(), std::chrono::seconds(5));
            if (!connection.sendAll("PATCH /common_note HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
                return 0;
            int mebibytes = 0;
            // Counts whole blocks that were sent; the first failed send ends the count, and the
            // block it broke off in is left out. A connection cut during the eighth block gives 7.
            while (mebibytes < 512 && connection.sendAll(block))
                ++mebibytes;
            return mebibytes;
        }));
    int most = 0;
    for (auto& s : sent)
        most = std::max(most, s.get());
    std::printf("rate server_patch_without_length_taken %d MiB (of 512 sent, sockets' buffers "
                "included)\n",
                most);
    printServerMemory("patch_without_length", server, before);
    return true;
}

// Holds 12,000 connections open, each with a head that never ends, and checks that a normal
// request is still answered meanwhile. The result depends on that answer alone; how many
// connections were cut is only printed.
bool unfinishedHeads() {
    constexpr int kConnections = 12'000;
    // Each held connection takes a descriptor in this process, and 512 more are left for
    // everything else, 12,512 in all. A machine that does not allow this skips the measurement and
    // still returns true, since its limit says nothing about the server.
    if (!raiseDescriptorLimit(kConnections + 512)) {
        std::fprintf(stderr, "unfinished heads skipped: the descriptor limit is below %d\n",
                     kConnections + 512);
        return true;
    }
    RunningServer server;
    if (server.port() <= 0 || !server.answers()) return false;
    const long before = residentKiB(server.pid());
    // The head is built without its closing blank line, so the server has to go on waiting for the
    // rest of it.
    std::string head = "GET /client_version HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // The 4,100 bytes kept free exceed the length of one filler line (4,012 or 4,013 bytes), so
    // the head stays under 65,000. It starts at 47 bytes and stops after 16 lines at 64,245; over
    // 12,000 connections that is about 735 MiB of unfinished heads.
    for (int i = 0; head.size() + 4100 < 65'000; ++i)
        head += "X-Fill-" + std::to_string(i) + ": " + std::string(4000, 'a') + "\r\n";
    std::vector<std::unique_ptr<AttackConnection>> held;
    int cut = 0;
    for (int i = 0; i < kConnections; ++i) {
        auto connection =
            std::make_unique<AttackConnection>(server.port(), std::chrono::seconds(2));
        // A connection that fails is passed over, not retried, so fewer than 12,000 may be held;
        // the printed line gives the real number.
        if (!connection->connected()) continue;
        connection->sendAll(head);
        held.push_back(std::move(connection));
    }
    // Timed while all the heads are still held, which is the moment a normal client would suffer
    // from them.
    const auto start = Clock::now();
    const bool answered = server.answers();
    const long normalMs = msSince(start);
    for (const auto& connection : held)
        cut += connection->closedByServer() ? 1 : 0;
    std::printf("unfinished_heads: %zu connected, %d cut by the server, a normal request %s in "
                "%ld ms\n",
                held.size(), cut, answered ? "answered" : "NOT answered", normalMs);
    std::printf("rate server_unfinished_heads_peak %ld KiB (over its start)\n",
                peakResidentKiB(server.pid()) - before);
    // Lets go of the connections before the second figure is taken; while they are held the server
    // has reason to keep their heads, and its size could not be expected to settle.
    held.clear();
    std::printf("rate server_unfinished_heads_after %ld KiB (over its start)\n",
                server.residentSettledTo(before + 16 * 1024) - before);
    return answered;
}

// Sends 16 bodies at once, each a single JSON number of 4,194,304 digits, 4,194,320 bytes with the
// text around it, so about 64 MiB of raw bodies. It needs no account, and it passes when the
// server still answers afterwards.
bool numberBodies() {
    RunningServer server;
    if (server.port() <= 0 || !server.answers()) return false;
    const long before = residentKiB(server.pid());
    const std::string body = R"({"phonenumber":)" + std::string(4 * 1024 * 1024, '7') + "}";
    sendAtOnce(server.port(),
               std::vector<std::string>(16, postHead("/phonenumber_validity_checks", body.size())),
               body);
    printServerMemory("number_bodies", server, before);
    return server.answers();
}

// ---- in a process of their own, with a server in it

bool signedBodies() {
    // The server and the client live in this process, so the memory read below is that of both.
    // The account and its sign-in must succeed first, or the bodies would be sent without a valid
    // session.
    NotesServer server;
    if (!server.start() || server.createAccount("13800000001", "secret-1").empty()) return false;
    NotesTestClient client(server);
    if (client.signIn("13800000001", "secret-1").code() != "OperationSuccess") return false;
    std::string body = R"({"title":"t","a":[{})";
    // Each further object costs three bytes of text, while a parser that builds a tree makes a
    // value for it, so the parsed form can far outgrow the body. The loop stops at 3,670,013
    // bytes; with the closing two the body is 3,670,015, one byte under 3.5 MiB, and holds
    // 1,223,332 empty objects.
    while (body.size() + 3 < 7 * 1024 * 1024 / 2)
        body += ",{}";
    body += "]}";
    std::vector<std::string> heads;
    // Every request gets a nonce and a signature of its own although the body is the same, as one
    // head sent 16 times would repeat its nonce.
    for (int i = 0; i < 16; ++i) {
        const std::string timestamp = std::to_string(server.nowMicroseconds() / 1'000'000);
        const std::string nonce = freshNonce();
        // The digest covers the URL, session, timestamp, nonce and body in this order, and the
        // headers must carry the same timestamp and nonce. The GET requests elsewhere here sign
        // the same sequence without a body.
        const std::string signature =
            md5Hex(server.baseURL() + "/common_note" + client.sessionId + timestamp + nonce + body);
        heads.push_back(postHead("/common_note", body.size(),
                                 "DeviceId: device-a\r\nSignature: " + signature +
                                     "\r\nTimestamp: " + timestamp + "\r\nNonce: " + nonce +
                                     "\r\nSessionId: " + client.sessionId + "\r\n"));
    }
    // The start is read after the body and the heads exist, so they are part of it and not of the
    // growth.
    const long before = ownKiB("VmRSS:");
    // VmHWM is the highest resident size so far, so without the reset a peak from building the
    // body or signing in could hide that of the requests.
    resetOwnPeak();
    sendAtOnce(server.port(), heads, body);
    std::printf("rate server_signed_bodies_peak %ld KiB (over its start)\n",
                ownKiB("VmHWM:") - before);
    return true;
}

// Measures one view of a shared 8 MB note alone, for its time and memory, then runs four views at
// once while a second account saves notes, to see how long other users wait. It passes when the
// first view got its page.
bool shareViews() {
    NotesServer server;
    if (!server.start() || server.createAccount("13800000001", "secret-1").empty() ||
        server.createAccount("13800000002", "secret-2").empty())
        return false;
    NotesTestClient owner(server), other(server, "device-b");
    if (owner.signIn("13800000001", "secret-1").code() != "OperationSuccess" ||
        other.signIn("13800000002", "secret-2").code() != "OperationSuccess")
        return false;
    Reply note =
        owner.send("POST", "/common_note",
                   nlohmann::json{{"title", "t"}, {"content", std::string(8'000'000, '[')}});
    Reply share = owner.send("POST", "/note/share",
                             nlohmann::json{{"note_id", note.body.value("note_id", "")},
                                            {"note_title", "t"},
                                            {"note_type", "common_note"},
                                            {"share_type", "public"},
                                            {"validity_type", "permanent"}});
    const std::string link = share.body["data"].value("share_link", "");
    if (link.empty()) return false;
    // The link starts with the server's base URL; cutting that off leaves the path, which the
    // browser below asks for on the loopback port.
    const std::string path = link.substr(server.baseURL().size());
    // Makes a client of its own on each call, so that four threads can run it at once without
    // sharing a connection.
    auto view = [&] {
        httplib::Client browser("127.0.0.1", server.port());
        browser.set_read_timeout(120, 0);
        auto page = browser.Get(path);
        return page && page->status == 200;
    };
    const long before = ownKiB("VmRSS:");
    resetOwnPeak();
    auto start = Clock::now();
    const bool viewed = view();
    std::printf("rate server_share_view_ms %ld ms\n", msSince(start));
    std::printf("rate server_share_view_peak %ld KiB (over its start, the client's copy "
                "included)\n",
                ownKiB("VmHWM:") - before);
    std::vector<std::future<bool>> views;
    for (int i = 0; i < 4; ++i)
        views.push_back(std::async(std::launch::async, view));
    long slowest = 0;
    // These run one after another on this thread while the views go on in theirs. The slowest is
    // reported because a later request may come when the views are already done, and an average
    // would hide the wait.
    for (int i = 0; i < 5; ++i) {
        start = Clock::now();
        other.send("POST", "/common_note", nlohmann::json{{"title", "o"}, {"content", "[]"}});
        slowest = std::max(slowest, msSince(start));
    }
    for (auto& v : views)
        v.get();
    std::printf("rate server_share_views_other_request %ld ms (slowest of 5 during 4 views)\n",
                slowest);
    return viewed;
}

// Opens the share page of one 8 MiB note from many viewers that ask and do not read, so that their
// replies pile up in the server. If each were held whole, 32 viewers would cost 256 MiB and 64
// viewers 512 MiB of note text. It passes when at least one viewer got the page.
bool unreadViews(int viewers) {
    NotesServer server;
    if (!server.start()) return false;
    NotesTestClient owner(server);
    const std::string userId = twoAccounts(server, owner);
    if (userId.empty() ||
        server.seed("common_note", userId, nlohmann::json::array({largeNote("big", 8 << 20)})) != 1)
        return false;
    const std::string path = sharePath(server, owner, "big");
    const long before = ownKiB("VmRSS:");
    resetOwnPeak();
    const auto start = Clock::now();
    std::vector<std::unique_ptr<RawConnection>> views;
    for (int i = 0; i < viewers; ++i) {
        views.push_back(std::make_unique<RawConnection>(server.port(), 60, 4096));
        views.back()->sendAll("GET " + path +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    }
    // The views stay unread a while (the server's writes give up after 5 s without progress),
    // then are read one after another.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    int shown = 0, busy = 0;
    for (auto& view : views) {
        const std::string head = view->readAll(64);
        // rfind with position 0 matches only at the very start, so this tests the status line. A
        // reply that is neither 200 nor 503, or an empty one, counts as neither, and the two
        // counts can add up to less than `viewers`.
        shown += head.rfind("HTTP/1.1 200", 0) == 0 ? 1 : 0;
        busy += head.rfind("HTTP/1.1 503", 0) == 0 ? 1 : 0;
    }
    std::printf("unread_views_%d: %d pages, %d busy, %ld ms; counted at most %zu KiB\n", viewers,
                shown, busy, msSince(start), server.memoryFigures().bodiesHighest / 1024);
    std::printf("rate server_unread_views_%d_peak %ld KiB (over its start)\n", viewers,
                ownKiB("VmHWM:") - before);
    return shown > 0;
}

// Pulls an account's 20 large notes page by page with one client, then makes four first pulls at
// once while another account saves notes. The two parts have their own starting size and peak. It
// passes when the first part got at least one page.
bool largePulls() {
    NotesServer server;
    if (!server.start()) return false;
    NotesTestClient owner(server), other(server, "device-b");
    const std::string userId = twoAccounts(server, owner, &other);
    if (userId.empty() || !seedLargeNotes(server, userId, 20)) return false;
    // One pull as the client makes it: from the start, then from its last record on.
    auto pull = [&](std::int64_t since) {
        // A client for each call, signed in by borrowing the owner's session, lets pulls run in
        // several threads without sharing one.
        NotesTestClient client(server);
        client.sessionId = owner.sessionId;
        Reply r = client.send("GET", "/common_notes?update_at=" + std::to_string(since));
        // Stays -1 when the pull was refused or brought no notes. The highest update_at is taken
        // over the whole page, so the order of the notes in it does not matter.
        std::int64_t last = -1;
        if (r.code() == "OperationSuccess")
            for (const auto& note : r.body["notes"])
                last = std::max(last, note.value("update_at", std::int64_t{0}));
        return last;
    };
    long before = ownKiB("VmRSS:");
    resetOwnPeak();
    auto start = Clock::now();
    std::int64_t since = 1;
    int pages = 0;
    // Each pull asks from just past the newest note received: a page whose highest update_at is
    // 500 is followed by a pull from 501. The first -1 ends the loop, whether the account is
    // exhausted or a pull was refused, so `pages` counts only pulls that brought notes.
    for (std::int64_t last = pull(since); last >= 0; last = pull(since)) {
        since = last + 1;
        ++pages;
    }
    std::printf("large_pulls: 20 notes of 8 MiB in %d pulls, %ld ms\n", pages, msSince(start));
    std::printf("rate server_pull_one_peak %ld KiB (over its start, the client's copies "
                "included)\n",
                ownKiB("VmHWM:") - before);
    // The start is read again because the first part may have left the process larger, and that
    // must not be charged to the four pulls.
    before = ownKiB("VmRSS:");
    resetOwnPeak();
    std::vector<std::future<std::int64_t>> pulls;
    for (int i = 0; i < 4; ++i)
        pulls.push_back(std::async(std::launch::async, pull, 1));
    long slowest = 0;
    for (int i = 0; i < 5; ++i) {
        start = Clock::now();
        other.send("POST", "/common_note", nlohmann::json{{"title", "o"}, {"content", "[]"}});
        slowest = std::max(slowest, msSince(start));
    }
    int answered = 0;
    for (auto& p : pulls)
        answered += p.get() >= 0 ? 1 : 0;
    std::printf("large_pulls: %d of 4 pulls at once answered, the others busy\n", answered);
    std::printf("rate server_pull_four_peak %ld KiB (over its start, the client's copies "
                "included)\n",
                ownKiB("VmHWM:") - before);
    std::printf("rate server_pulls_other_request %ld ms (slowest of 5 during 4 pulls)\n", slowest);
    return pages > 0;
}

// The full download of an account of 20 notes of 8 MiB (160 MiB stored, past the 64 MiB budget)
// read by a client that keeps nothing, while another account makes requests.
bool largeDownload() {
    NotesServer server;
    if (!server.start()) return false;
    NotesTestClient owner(server), other(server, "device-b");
    const std::string userId = twoAccounts(server, owner, &other);
    if (userId.empty() || !seedLargeNotes(server, userId, 20)) return false;
    const long before = ownKiB("VmRSS:");
    resetOwnPeak();
    const auto start = Clock::now();
    // Runs in its own thread so that the requests below overlap it. It only reads the owner's
    // session id, and the other account's client is used by this thread alone.
    auto download = std::async(std::launch::async, [&] {
        const std::string timestamp = std::to_string(server.nowMicroseconds() / 1'000'000);
        const std::string nonce = freshNonce();
        const std::string signature =
            md5Hex(server.baseURL() + "/upgrade/all" + owner.sessionId + timestamp + nonce);
        RawConnection reader(server.port(), 120);
        reader.sendAll("GET /upgrade/all HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                       "DeviceId: device-a\r\nSignature: " +
                       signature + "\r\nTimestamp: " + timestamp + "\r\nNonce: " + nonce +
                       "\r\nSessionId: " + owner.sessionId + "\r\n\r\n");
        return reader.readAll(64);
    });
    long slowest = 0;
    for (int i = 0; i < 5; ++i) {
        // A clock of its own for each request, since `start` times the whole download.
        const auto sent = Clock::now();
        other.send("POST", "/common_note", nlohmann::json{{"title", "o"}, {"content", "[]"}});
        slowest = std::max(slowest, msSince(sent));
    }
    // Waits until the reply has been read to its end; the time, the highest count and the peak
    // printed below therefore cover the complete download.
    const std::string head = download.get();
    const bool answered = head.rfind("HTTP/1.1 200", 0) == 0;
    std::printf("large_download: 160 MiB stored, %s in %ld ms; counted at most %zu KiB\n",
                answered ? "answered" : "refused", msSince(start),
                server.memoryFigures().bodiesHighest / 1024);
    std::printf("rate server_full_download_peak %ld KiB (over its start)\n",
                ownKiB("VmHWM:") - before);
    std::printf("rate server_full_download_other_request %ld ms (slowest of 5 meanwhile)\n",
                slowest);
    return answered;
}

// Keeps 48 senders posting for 15 seconds, then compares the server's size during the flood with
// its size once the flood is over. It passes when the server still answers at the end.
bool refusedBodies() {
    RunningServer server;
    if (server.port() <= 0 || !server.answers()) return false;
    const long before = residentKiB(server.pid());
    // The digits stand in quotes, so this value is a string, unlike the bare number in
    // numberBodies. With 48 bodies of 2,252,818 bytes on their way at once, about 103 MiB are
    // offered together, more than the 64 MiB budget.
    const std::string body = R"({"phonenumber":")" + std::string(2200 * 1024, '7') + "\"}";
    const std::string head = postHead("/phonenumber_validity_checks", body.size());
    std::atomic<bool> flooding{true};
    std::atomic<int> sent{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 48; ++i)
        senders.emplace_back([&] {
            // The flag is looked at only between requests, so each sender finishes the one it is
            // in. The count goes up whatever became of the request and is therefore one of
            // attempts, not of accepted bodies.
            while (flooding) {
                sendRequest(server.port(), head, body);
                ++sent;
            }
        });
    std::this_thread::sleep_for(std::chrono::seconds(15));
    // Must be read before the flag is cleared, while the senders are still at work; afterwards it
    // would show the server already recovering.
    const long during = residentKiB(server.pid()) - before;
    flooding = false;
    // The threads use the body, the head and both atomics by reference, so they must end before
    // this function does. Joining them also makes the count final and the flood truly over before
    // the last figure is taken.
    for (auto& sender : senders)
        sender.join();
    std::printf("refused_bodies: %d bodies of 2.2 MiB in 15 s by 48 senders\n", sent.load());
    std::printf("rate server_refused_bodies_peak %ld KiB (over its start)\n",
                peakResidentKiB(server.pid()) - before);
    std::printf("rate server_refused_bodies_during %ld KiB (over its start, at the flood's end)\n",
                during);
    std::printf("rate server_refused_bodies_after %ld KiB (over its start)\n",
                server.residentSettledTo(before + 16 * 1024) - before);
    return server.answers();
}

} // namespace

// Runs the chosen measurements one after another and answers whether all that ran passed. `&=`
// does not short-circuit, so a failed one does not keep the later ones from running.
bool measureMemoryPaths(const std::set<std::string>& chosen) {
    // An empty set means everything. A name that matches none of those below runs nothing and is
    // no failure: {"share_view"} runs shareViews alone, and a misspelt name returns true without
    // measuring.
    const auto wanted = [&](const char* name) { return chosen.empty() || chosen.count(name); };
    bool ok = true;
    // The in-process ones first: a child forked before this process starts any thread.
    if (wanted("signed_bodies")) ok &= inChild(signedBodies);
    if (wanted("share_view")) ok &= inChild(shareViews);
    if (wanted("unread_views")) {
        // Each number of viewers gets a child of its own, so the run with 64 does not start from
        // memory the run with 32 left behind.
        ok &= inChild([] { return unreadViews(32); });
        ok &= inChild([] { return unreadViews(64); });
    }
    if (wanted("large_pulls")) ok &= inChild(largePulls);
    if (wanted("large_download")) ok &= inChild(largeDownload);
    // From here on the measurements start threads in this process, so a new one that needs inChild
    // belongs above this line.
    if (wanted("refused_bodies")) ok &= refusedBodies();
    if (wanted("patch_without_length")) ok &= patchWithoutLength();
    if (wanted("number_bodies")) ok &= numberBodies();
    if (wanted("unfinished_heads")) ok &= unfinishedHeads();
    return ok;
}

} // namespace qx::server::test
