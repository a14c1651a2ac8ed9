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
//
// The first four run against the server executable (its peak resident size over its start);
// the last three against a server in a process of their own, with the client (which holds each
// body once), so their peaks are over that process's start.
#include "MemoryPathsBench.h"

#include "AttackClient.h"
#include "NotesServer.h"
#include "NotesTestClient.h"
#include "StressAttacks.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qx::server::test {

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Sends `head` then `body` (from where it is) over a connection of its own; answers whether
// all of it went out.
bool sendRequest(int port, const std::string& head, const std::string& body) {
    AttackConnection connection(port, std::chrono::seconds(30));
    if (!connection.connected() || !connection.sendAll(head) || !connection.sendAll(body))
        return false;
    connection.readAll();
    return true;
}

void sendAtOnce(int port, const std::vector<std::string>& heads, const std::string& body) {
    std::vector<std::future<bool>> sent;
    for (const std::string& head : heads)
        sent.push_back(
            std::async(std::launch::async, [&] { return sendRequest(port, head, body); }));
    for (auto& s : sent)
        s.get();
}

std::string postHead(const std::string& target, std::size_t length, const std::string& more = "") {
    return "POST " + target +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nConnection: "
           "close\r\nContent-Length: " +
           std::to_string(length) + "\r\n" + more + "\r\n";
}

void printServerMemory(const std::string& name, const RunningServer& server, long before) {
    std::printf("rate server_%s_peak %ld KiB (over its start)\n", name.c_str(),
                peakResidentKiB(server.pid()) - before);
    std::printf("rate server_%s_after %ld KiB (over its start)\n", name.c_str(),
                server.residentSettledTo(before + 16 * 1024) - before);
}

bool patchWithoutLength() {
    RunningServer server;
    if (server.port() <= 0 || !server.answers()) return false;
    const long before = residentKiB(server.pid());
    const std::string block(1024 * 1024, '[');
    std::vector<std::future<int>> sent;
    for (int i = 0; i < 3; ++i)
        sent.push_back(std::async(std::launch::async, [&] {
            AttackConnection connection(server.port(), std::chrono::seconds(5));
            if (!connection.sendAll("PATCH /common_note HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
                return 0;
            int mebibytes = 0;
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

bool unfinishedHeads() {
    constexpr int kConnections = 12'000;
    if (!raiseDescriptorLimit(kConnections + 512)) {
        std::fprintf(stderr, "unfinished heads skipped: the descriptor limit is below %d\n",
                     kConnections + 512);
        return true;
    }
    RunningServer server;
    if (server.port() <= 0 || !server.answers()) return false;
    const long before = residentKiB(server.pid());
    std::string head = "GET /client_version HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; head.size() + 4100 < 65'000; ++i)
        head += "X-Fill-" + std::to_string(i) + ": " + std::string(4000, 'a') + "\r\n";
    std::vector<std::unique_ptr<AttackConnection>> held;
    int cut = 0;
    for (int i = 0; i < kConnections; ++i) {
        auto connection =
            std::make_unique<AttackConnection>(server.port(), std::chrono::seconds(2));
        if (!connection->connected()) continue;
        connection->sendAll(head);
        held.push_back(std::move(connection));
    }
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
    held.clear();
    std::printf("rate server_unfinished_heads_after %ld KiB (over its start)\n",
                server.residentSettledTo(before + 16 * 1024) - before);
    return answered;
}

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

long ownKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    return -1;
}

void resetOwnPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Runs `scenario` in a child process (so each starts from a fresh heap); false when it failed.
bool inChild(const std::function<bool()>& scenario) {
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        const bool ok = scenario();
        std::fflush(stdout);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool signedBodies() {
    NotesServer server;
    if (!server.start() || server.createAccount("13800000001", "secret-1").empty()) return false;
    NotesTestClient client(server);
    if (client.signIn("13800000001", "secret-1").code() != "OperationSuccess") return false;
    std::string body = R"({"title":"t","a":[{})";
    while (body.size() + 3 < 7 * 1024 * 1024 / 2)
        body += ",{}";
    body += "]}";
    std::vector<std::string> heads;
    for (int i = 0; i < 16; ++i) {
        const std::string timestamp = std::to_string(server.nowMicroseconds() / 1'000'000);
        const std::string nonce = freshNonce();
        const std::string signature =
            md5Hex(server.baseURL() + "/common_note" + client.sessionId + timestamp + nonce + body);
        heads.push_back(postHead("/common_note", body.size(),
                                 "DeviceId: device-a\r\nSignature: " + signature +
                                     "\r\nTimestamp: " + timestamp + "\r\nNonce: " + nonce +
                                     "\r\nSessionId: " + client.sessionId + "\r\n"));
    }
    const long before = ownKiB("VmRSS:");
    resetOwnPeak();
    sendAtOnce(server.port(), heads, body);
    std::printf("rate server_signed_bodies_peak %ld KiB (over its start)\n",
                ownKiB("VmHWM:") - before);
    return true;
}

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
    const std::string path = link.substr(server.baseURL().size());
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

} // namespace

bool measureMemoryPaths(const std::set<std::string>& chosen) {
    const auto wanted = [&](const char* name) { return chosen.empty() || chosen.count(name); };
    bool ok = true;
    // The in-process ones first: a child forked before this process starts any thread.
    if (wanted("signed_bodies")) ok &= inChild(signedBodies);
    if (wanted("share_view")) ok &= inChild(shareViews);
    if (wanted("patch_without_length")) ok &= patchWithoutLength();
    if (wanted("number_bodies")) ok &= numberBodies();
    if (wanted("unfinished_heads")) ok &= unfinishedHeads();
    return ok;
}

} // namespace qx::server::test
