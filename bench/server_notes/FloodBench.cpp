// The notes server under sustained floods, each in a process of its own with the server in it
// (so the peak is over that process's start, the senders' few buffers included):
//
//   rate server_signed_flood_peak KIB KiB        48 senders of 2.2 MiB signed bodies (a signed-in
//   rate server_signed_flood_end KIB KiB         account's share of a note it does not have,
//                                                each with a fresh nonce) one after
//   rate server_signed_flood_after KIB KiB       another for QX_FLOOD_SECONDS (15 by default;
//                                                the figure in the docs is for 180): the peak, at
//                                                its end, and once it stopped
//   rate server_sign_in_during_readers MS ms     the slowest of 5 sign-ins made one after another
//                                                while 200 readers open an 8 MiB note's share page
//                                                at once (and read it slowly)
//
// `bench_server_notes signed_flood share_readers` runs only these.
#include "FloodBench.h"

#include "BenchAccounts.h"
#include "BenchProcess.h"
#include "NotesServer.h"
#include "NotesTestClient.h"
#include "RawConnection.h"

#include <openssl/evp.h>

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

bool signedFlood() {
    NotesServer server;
    if (!server.start() || server.createAccount("13800000001", "secret-1").empty()) return false;
    NotesTestClient client(server);
    if (client.signIn("13800000001", "secret-1").code() != "OperationSuccess") return false;
    // A share of a note that does not exist: a body the route reads whole, parses and refuses,
    // storing nothing, so that what the server holds is the flood's alone.
    const std::string body =
        R"({"note_id":"missing","note_type":"common_note","share_type":"public",)"
        R"("validity_type":"permanent","note_title":")" +
        std::string(2200 * 1024, 'a') + R"("})";
    const std::string signedPart = server.baseURL() + "/note/share" + client.sessionId;
    auto head = [&] {
        const std::string timestamp = std::to_string(server.nowMicroseconds() / 1'000'000);
        const std::string nonce = freshNonce();
        const std::string signature = md5Of({signedPart, timestamp, nonce, body});
        return "POST /note/share HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
               "application/json\r\nConnection: close\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nDeviceId: device-a\r\nSignature: " + signature +
               "\r\nTimestamp: " + timestamp + "\r\nNonce: " + nonce +
               "\r\nSessionId: " + client.sessionId + "\r\n\r\n";
    };
    const long before = ownKiB("VmRSS:");
    resetOwnPeak();
    std::atomic<bool> flooding{true};
    std::mutex mutex;
    std::map<std::string, int> answers;
    std::vector<std::thread> senders;
    for (int i = 0; i < 48; ++i)
        senders.emplace_back([&] {
            while (flooding) {
                RawConnection connection(server.port(), 30);
                std::string reply;
                if (connection.connected() && connection.sendAll(head()) &&
                    connection.sendAll(body))
                    reply = connection.readAll(4096);
                else
                    reply = connection.readAll(4096);
                std::lock_guard lock(mutex);
                ++answers[replyCode(reply)];
            }
        });
    const int seconds = floodSeconds();
    long highest = 0;
    for (int tenth = 0; tenth < seconds * 10; ++tenth) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        highest = std::max(highest, ownKiB("VmRSS:") - before);
    }
    const long end = ownKiB("VmRSS:") - before;
    flooding = false;
    for (auto& sender : senders)
        sender.join();
    std::printf("signed_flood: %d s by 48 senders:", seconds);
    for (const auto& [code, count] : answers)
        std::printf(" %s %d", code.c_str(), count);
    std::printf("; counted at most %zu KiB\n", server.memoryFigures().bodiesHighest / 1024);
    std::printf("rate server_signed_flood_peak %ld KiB (over its start, the highest of VmHWM "
                "and the sampled VmRSS)\n",
                std::max(highest, ownKiB("VmHWM:") - before));
    std::printf("rate server_signed_flood_end %ld KiB (over its start)\n", end);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf("rate server_signed_flood_after %ld KiB (over its start, 2 s after)\n",
                ownKiB("VmRSS:") - before);
    return client.send("GET", "/user/info").status == 200;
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
    if (wanted("share_readers")) ok &= inChild(shareReaders);
    return ok;
}

} // namespace qx::server::test
