// The notes server under sustained floods, each in a process of its own with the server in it
// (so the peak is over that process's start, the senders' few buffers included):
//
//   rate server_signed_flood_peak KIB KiB        48 senders of 2.2 MiB signed bodies (a signed-in
//   rate server_signed_flood_end KIB KiB         account's share of a note it does not have,
//                                                each with a fresh nonce) one after
//   rate server_signed_flood_after KIB KiB       another for QX_FLOOD_SECONDS (15 by default;
//                                                the figure in the docs is for 180): the peak, at
//                                                its end, and once it stopped
//   rate server_amplifying_flood_peak KIB KiB    the same with 2.2 MiB bodies of empty objects
//   rate server_amplifying_flood_peak_resident   ({"a":[{},{},…]}) to /folder/create, paced to
//   rate server_amplifying_flood_bodies_per_second  QX_FLOOD_RATE bodies a second in all (130
//                                                by default; 0: as fast as they go): the peak
//                                                over the start, the process's own (goal: under
//                                                128 MB), the rate reached
//   rate server_sign_in_during_readers MS ms     the slowest of 5 sign-ins made one after another
//                                                while 200 readers open an 8 MiB note's share page
//                                                at once (and read it slowly)
//
// `bench_server_notes signed_flood amplifying_flood share_readers` runs only these.
#include "FloodBench.h"

#include "BenchAccounts.h"
#include "BenchProcess.h"
#include "NotesServer.h"
#include "NotesTestClient.h"
#include "RawConnection.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qx::server::test {

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The MD5 of the pieces one after another, as lower-case hex, without joining them (a joined
// copy of each 2.2 MiB body would count as the server's memory here).
std::string md5Of(std::initializer_list<std::string_view> pieces) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_md5(), nullptr);
    for (std::string_view piece : pieces)
        EVP_DigestUpdate(context, piece.data(), piece.size());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

int floodSeconds() {
    const char* text = std::getenv("QX_FLOOD_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 15;
}

// The code of a reply ("HTTP/1.1 503 …{"code":"ServerBusy"…}"), "cut" when there was none.
std::string replyCode(const std::string& reply) {
    const auto at = reply.find("\"code\":\"");
    if (at == std::string::npos) return reply.empty() ? "cut" : "status " + reply.substr(9, 3);
    const auto end = reply.find('"', at + 8);
    return reply.substr(at + 8, end - at - 8);
}

// One sustained flood: 48 senders of one signed body of a signed-in account, each with a fresh
// nonce, one after another; `perSecond` bodies a second in all when not 0 (each sender waits for
// its turn), as fast as they go otherwise.
struct FloodShape {
    const char* name;
    std::string route;
    std::string body;
    int perSecond = 0;
};

int floodRate(int byDefault) {
    const char* text = std::getenv("QX_FLOOD_RATE");
    return text ? std::max(0, std::atoi(text)) : byDefault;
}

bool flood(const FloodShape& shape) {
    constexpr int kSenders = 48;
    NotesServer server;
    if (!server.start() || server.createAccount("13800000001", "secret-1").empty()) return false;
    NotesTestClient client(server);
    if (client.signIn("13800000001", "secret-1").code() != "OperationSuccess") return false;
    const std::string& body = shape.body;
    const std::string signedPart = server.baseURL() + shape.route + client.sessionId;
    auto head = [&] {
        const std::string timestamp = std::to_string(server.nowMicroseconds() / 1'000'000);
        const std::string nonce = freshNonce();
        const std::string signature = md5Of({signedPart, timestamp, nonce, body});
        return "POST " + shape.route +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
               "application/json\r\nConnection: close\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nDeviceId: device-a\r\nSignature: " + signature +
               "\r\nTimestamp: " + timestamp + "\r\nNonce: " + nonce +
               "\r\nSessionId: " + client.sessionId + "\r\n\r\n";
    };
    const long start = ownKiB("VmRSS:");
    resetOwnPeak();
    std::atomic<bool> flooding{true};
    std::mutex mutex;
    std::map<std::string, int> answers;
    std::atomic<int> sent{0};
    // The paced senders' schedule: the n-th body goes at began + n / perSecond (no sender runs
    // more than a second behind it, so a stall does not turn into a burst).
    const auto began = Clock::now();
    std::atomic<long long> turn{0};
    auto waitForTurn = [&] {
        if (shape.perSecond <= 0) return;
        const auto late = std::chrono::duration_cast<std::chrono::microseconds>(
                              Clock::now() - began - std::chrono::seconds(1))
                              .count();
        const long long floor = std::max<long long>(0, late * shape.perSecond / 1'000'000);
        long long n = turn.load();
        while (!turn.compare_exchange_weak(n, std::max(n, floor) + 1)) {
        }
        n = std::max(n, floor);
        std::this_thread::sleep_until(began +
                                      std::chrono::microseconds(n * 1'000'000 / shape.perSecond));
    };
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i)
        senders.emplace_back([&] {
            while (flooding) {
                waitForTurn();
                if (!flooding) break;
                RawConnection connection(server.port(), 30);
                std::string reply;
                if (connection.connected() && connection.sendAll(head()) &&
                    connection.sendAll(body))
                    reply = connection.readAll(4096);
                else
                    reply = connection.readAll(4096);
                ++sent;
                std::lock_guard lock(mutex);
                ++answers[replyCode(reply)];
            }
        });
    const int seconds = floodSeconds();
    long highest = 0, windowHighest = 0;
    std::string windows;
    for (int tenth = 1; tenth <= seconds * 10; ++tenth) {
        std::this_thread::sleep_until(began + std::chrono::milliseconds(100 * tenth));
        const long now = ownKiB("VmRSS:");
        highest = std::max(highest, now);
        windowHighest = std::max(windowHighest, now);
        // The highest of each tenth of the flood, to show whether it drifts.
        if (tenth % std::max(1, seconds) == 0) {
            windows += " " + std::to_string(windowHighest / 1024);
            windowHighest = 0;
        }
    }
    const long end = ownKiB("VmRSS:");
    const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
    const int bodies = sent.load();
    flooding = false;
    for (auto& sender : senders)
        sender.join();
    const long hwm = ownKiB("VmHWM:");
    const long peak = std::max(highest, hwm);
    std::printf("%s: %d s by %d senders, %.0f bodies a second (%s):", shape.name, seconds, kSenders,
                bodies / elapsed,
                shape.perSecond ? ("paced to " + std::to_string(shape.perSecond)).c_str()
                                : "unpaced");
    for (const auto& [code, count] : answers)
        std::printf(" %s %d", code.c_str(), count);
    std::printf("; counted at most %zu KiB\n", server.memoryFigures().bodiesHighest / 1024);
    std::printf("%s: resident at start %ld MiB; sampled peak %ld MiB, VmHWM %ld MiB; "
                "highest of each tenth (MiB):%s\n",
                shape.name, start / 1024, highest / 1024, hwm / 1024, windows.c_str());
    std::printf("rate server_%s_peak %ld KiB (over its start, the highest of VmHWM and the "
                "sampled VmRSS)\n",
                shape.name, peak - start);
    std::printf("rate server_%s_peak_resident %ld KiB (the process's, goal under 128 MB)\n",
                shape.name, peak);
    std::printf("rate server_%s_bodies_per_second %.0f\n", shape.name, bodies / elapsed);
    std::printf("rate server_%s_end %ld KiB (over its start)\n", shape.name, end - start);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf("rate server_%s_after %ld KiB (over its start, 2 s after)\n", shape.name,
                ownKiB("VmRSS:") - start);
    return client.send("GET", "/user/info").status == 200;
}

// A share of a note that does not exist: a body the route reads whole, parses and refuses,
// storing nothing, so that what the server holds is the flood's alone.
bool signedFlood() {
    return flood({"signed_flood", "/note/share",
                  R"({"note_id":"missing","note_type":"common_note","share_type":"public",)"
                  R"("validity_type":"permanent","note_title":")" +
                      std::string(2200 * 1024, 'a') + R"("})",
                  floodRate(0)});
}

// A body of empty objects (about 100 bytes of document for every 3 of text) to a route that
// parses it: each parse fills what the budget leaves, is refused ("ServerBusy") and frees a
// document of a hundred thousand small blocks. 130 bodies a second in all by default, the rate
// of the machine that measured this flood.
bool amplifyingFlood() {
    std::string body = R"({"a":[)";
    while (body.size() < 2200 * 1024)
        body += "{},";
    body.back() = ']';
    body += '}';
    return flood({"amplifying_flood", "/folder/create", std::move(body), floodRate(130)});
}

bool shareReaders() {
    constexpr int kReaders = 200;
    NotesServer server;
    if (!server.start()) return false;
    NotesTestClient owner(server);
    const std::string userId = twoAccounts(server, owner);
    if (userId.empty() ||
        server.seed("common_note", userId, nlohmann::json::array({largeNote("big", 8 << 20)})) != 1)
        return false;
    const std::string path = sharePath(server, owner, "big");
    std::vector<std::unique_ptr<RawConnection>> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.push_back(std::make_unique<RawConnection>(server.port(), 60, 4096));
        readers.back()->sendAll("GET " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    }
    long slowest = 0;
    int signedIn = 0;
    for (int i = 0; i < 5; ++i) {
        NotesTestClient other(server, "device-b");
        const auto start = Clock::now();
        const Reply reply = other.signIn("13800000002", "secret-2");
        signedIn += reply.code() == "OperationSuccess" ? 1 : 0;
        slowest = std::max(slowest, msSince(start));
        if (reply.code() != "OperationSuccess")
            std::printf("share_readers: a sign-in answered HTTP %d %s after %ld ms\n", reply.status,
                        reply.code().c_str(), msSince(start));
    }
    int shown = 0, busy = 0;
    for (auto& reader : readers) {
        const std::string head = reader->readAll(64);
        shown += head.rfind("HTTP/1.1 200", 0) == 0 ? 1 : 0;
        busy += head.rfind("HTTP/1.1 503", 0) == 0 ? 1 : 0;
    }
    std::printf("share_readers: %d readers, %d pages, %d busy; %d of 5 sign-ins answered\n",
                kReaders, shown, busy, signedIn);
    std::printf("rate server_sign_in_during_readers %ld ms (slowest of 5 during %d readers)\n",
                slowest, kReaders);
    return signedIn == 5;
}

} // namespace

bool measureFloods(const std::set<std::string>& chosen) {
    const auto wanted = [&](const char* name) { return chosen.empty() || chosen.count(name); };
    bool ok = true;
    if (wanted("signed_flood")) ok &= inChild(signedFlood);
    if (wanted("amplifying_flood")) ok &= inChild(amplifyingFlood);
    if (wanted("share_readers")) ok &= inChild(shareReaders);
    return ok;
}

} // namespace qx::server::test
