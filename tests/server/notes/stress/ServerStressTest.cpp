// The notes server, run as a process of its own, under the attacks one local client could
// mount: a chunk-size line without end, a flood of header lines, many bodies sent slowly at
// once (each within its own limit), slow-loris heads and thousands of idle connections. Its
// memory must stay bounded and be given back, and normal requests must be answered all through.
#include <gtest/gtest.h>
#include <optional>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "AttackClient.h"
#include "ServerProcess.h"

namespace qx::server::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr long kMemoryCeilingKiB = 100 * 1024;

// Memory figures mean nothing under the address sanitizer (shadow memory, quarantine).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMeasuresMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMeasuresMemory = false;
#else
constexpr bool kMeasuresMemory = true;
#endif
#else
constexpr bool kMeasuresMemory = true;
#endif

class RunningServer {
public:
    RunningServer() : process_({"--port", "0"}) {
        const std::string first = process_.line();
        if (first.rfind("port ", 0) == 0) port_ = std::stoi(first.substr(5));
    }
    int port() const { return port_; }
    pid_t pid() const { return process_.pid(); }

    // One normal request, answered within `bound`.
    bool answers(std::chrono::seconds bound = 5s) const {
        httplib::Client client("127.0.0.1", port_);
        client.set_connection_timeout(bound);
        client.set_read_timeout(bound);
        client.set_write_timeout(bound);
        auto reply = client.Post("/phonenumber_validity_checks", R"({"phonenumber":"13800000001"})",
                                 "application/json");
        return reply && reply->status == 200 &&
               reply->body.find("OperationSuccess") != std::string::npos;
    }
    // The resident size once it has come down to `ceilingKiB`, or what it is at the deadline:
    // the server gives memory back as it notices the attack's connections closed.
    long residentSettledTo(long ceilingKiB, std::chrono::seconds deadline = 20s) const {
        const auto end = Clock::now() + deadline;
        long now = residentKiB(pid());
        while (now > ceilingKiB && Clock::now() < end) {
            std::this_thread::sleep_for(50ms);
            now = residentKiB(pid());
        }
        return now;
    }

private:
    ServerProcess process_;
    int port_ = -1;
};

// Normal requests one after another on a thread of their own while an attack runs: how many
// there were, how many failed, the slowest answer.
class NormalTraffic {
public:
    explicit NormalTraffic(const RunningServer& server)
        : thread_([this, &server] {
              while (!stop_) {
                  const auto start = Clock::now();
                  const bool ok = server.answers(5s);
                  const auto took = Clock::now() - start;
                  ++requests_;
                  if (!ok) ++failures_;
                  slowestMs_ = std::max<long>(
                      slowestMs_,
                      std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
              }
          }) {}
    ~NormalTraffic() { finish(); }
    void finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int requests() const { return requests_; }
    int failures() const { return failures_; }
    long slowestMs() const { return slowestMs_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0}, failures_{0};
    std::atomic<long> slowestMs_{0};
    std::thread thread_;
};

std::string chunkedHead(const std::string& path) {
    return "POST " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Transfer-Encoding: chunked\r\n\r\n";
}

void expectBoundedAndGivenBack(const RunningServer& server, long baselineKiB, const char* attack) {
    if (!kMeasuresMemory) return;
    const long peak = peakResidentKiB(server.pid());
    std::printf("%s: peak %ld KiB (before the attack %ld KiB)\n", attack, peak, baselineKiB);
    EXPECT_LT(peak, kMemoryCeilingKiB) << attack << ": peak " << peak << " KiB";
    const long after = server.residentSettledTo(baselineKiB + 16 * 1024);
    std::printf("%s: resident after %ld KiB\n", attack, after);
    EXPECT_LT(after, baselineKiB + 16 * 1024) << attack << ": memory not given back";
}

// Sends head, then filler again and again until the server closes or 300 MiB went; the bytes
// of filler sent; none when the head could not be sent.
std::optional<std::size_t> floodUntilClosed(int port, const std::string& head,
                                            const std::string& filler) {
    AttackConnection attack(port);
    if (!attack.connected() || !attack.sendAll(head)) return std::nullopt;
    std::size_t sent = 0;
    while (sent < 300 * kMiB && attack.sendAll(filler))
        sent += filler.size();
    return sent;
}

TEST(ServerStress, AChunkSizeLineWithoutEndIsCutShort) {
    RunningServer server;
    ASSERT_GT(server.port(), 0);
    ASSERT_TRUE(server.answers());
    const long baseline = residentKiB(server.pid());
    const auto flooded = floodUntilClosed(
        server.port(),
        chunkedHead("/phonenumber_validity_checks") + "1;ext=", std::string(256 * 1024, 'a'));
    ASSERT_TRUE(flooded);
    const std::size_t sent = *flooded;
    std::printf("chunk-size line: %zu MiB sent before the server closed\n", sent / kMiB);
    EXPECT_LT(sent, 64 * kMiB) << "the server read on";
    EXPECT_TRUE(server.answers());
    expectBoundedAndGivenBack(server, baseline, "chunk-size line");
}

TEST(ServerStress, TooManyHeaderLinesAreAnswered431) {
    RunningServer server;
    ASSERT_GT(server.port(), 0);
    for (const auto& [lines, lineBytes] : {std::pair{101, 10}, std::pair{40, 2000}}) {
        AttackConnection attack(server.port());
        std::string head = "GET /client_version HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (int i = 1; i < lines; ++i)
            head += "X-Fill-" + std::to_string(i) + ": " + std::string(lineBytes, 'a') + "\r\n";
        ASSERT_TRUE(attack.sendAll(head + "\r\n"));
        const std::string reply = attack.readAll();
        EXPECT_EQ(reply.rfind("HTTP/1.1 431 ", 0), 0u) << lines << " lines: " << reply;
    }
    // Within both bounds: answered.
    AttackConnection fine(server.port());
    std::string head = "GET /client_version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (int i = 0; i < 98; ++i)
        head += "X-Fill-" + std::to_string(i) + ": " + std::string(200, 'a') + "\r\n";
    ASSERT_TRUE(fine.sendAll(head + "\r\n"));
    EXPECT_EQ(fine.readAll().rfind("HTTP/1.1 200 ", 0), 0u);
}

TEST(ServerStress, AHeaderFloodIsCutShort) {
    RunningServer server;
    ASSERT_GT(server.port(), 0);
    ASSERT_TRUE(server.answers());
    const long baseline = residentKiB(server.pid());
    std::string lines;
    for (int i = 0; i < 32; ++i)
        lines += "X-Fill: " + std::string(8 * 1024 - 10, 'a') + "\r\n";
    const auto flooded = floodUntilClosed(
        server.port(), "GET /client_version HTTP/1.1\r\nHost: 127.0.0.1\r\n", lines);
    ASSERT_TRUE(flooded);
    const std::size_t sent = *flooded;
    std::printf("header flood: %zu MiB sent before the server closed\n", sent / kMiB);
    EXPECT_LT(sent, 64 * kMiB) << "the server read on";
    EXPECT_TRUE(server.answers());
    expectBoundedAndGivenBack(server, baseline, "header flood");
}

TEST(ServerStress, ManyBodiesAtOnceStayWithinTheirBudget) {
    RunningServer server;
    ASSERT_GT(server.port(), 0);
    ASSERT_TRUE(server.answers());
    const long baseline = residentKiB(server.pid());
    // 40 connections, each sending 7.5 MiB of one body (under the 8 MiB limit of one) a piece
    // at a time, all open together.
    std::vector<std::unique_ptr<AttackConnection>> senders;
    for (int i = 0; i < 40; ++i) {
        senders.push_back(std::make_unique<AttackConnection>(server.port()));
        ASSERT_TRUE(
            senders.back()->sendAll(chunkedHead("/phonenumber_validity_checks") + "1\r\n{\r\n"));
    }
    const std::string piece = "10000\r\n" + std::string(64 * 1024, ' ') + "\r\n";
    std::vector<bool> refused(senders.size(), false);
    for (std::size_t sent = 0; sent < 7 * kMiB + kMiB / 2; sent += 64 * 1024)
        for (std::size_t i = 0; i < senders.size(); ++i)
            if (!refused[i]) refused[i] = !senders[i]->sendAll(piece);
    int busy = 0;
    for (std::size_t i = 0; i < senders.size(); ++i) {
        if (!refused[i] && !senders[i]->closedByServer()) continue;
        const std::string reply = senders[i]->readAll();
        busy += reply.rfind("HTTP/1.1 503 ", 0) == 0 || reply.empty() ? 1 : 0;
    }
    std::printf("many bodies: %d of %zu refused\n", busy, senders.size());
    EXPECT_GT(busy, 0) << "every body was held at once";
    if (kMeasuresMemory) {
        EXPECT_LT(peakResidentKiB(server.pid()), kMemoryCeilingKiB)
            << "peak " << peakResidentKiB(server.pid()) << " KiB";
    }
    senders.clear();
    EXPECT_TRUE(server.answers());
    expectBoundedAndGivenBack(server, baseline, "many bodies");
}

TEST(ServerStress, NormalRequestsAreAnsweredThroughASlowLorisAttack) {
    RunningServer server;
    ASSERT_GT(server.port(), 0);
    ASSERT_TRUE(server.answers());
    // 400 connections, each sending one more header line every half second; a connection the
    // server closed is opened again at once. Longer than the head's deadline.
    std::vector<std::unique_ptr<AttackConnection>> loris(400);
    NormalTraffic traffic(server);
    int reopened = 0;
    const auto end = Clock::now() + 14s;
    for (int round = 0; Clock::now() < end; ++round) {
        const auto roundEnd = Clock::now() + 500ms;
        for (auto& connection : loris) {
            if (connection && connection->sendAll("X-Loris-" + std::to_string(round) + ": a\r\n"))
                continue;
            reopened += connection ? 1 : 0;
            connection = std::make_unique<AttackConnection>(server.port(), 2s);
            connection->sendAll("GET /client_version HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        }
        std::this_thread::sleep_until(roundEnd);
    }
    traffic.finish();
    std::printf("slow-loris: %d normal requests, %d failed, slowest %ld ms; %d heads cut off\n",
                traffic.requests(), traffic.failures(), traffic.slowestMs(), reopened);
    EXPECT_GT(traffic.requests(), 0);
    EXPECT_EQ(traffic.failures(), 0);
    EXPECT_LT(traffic.slowestMs(), 5000);
    EXPECT_GE(reopened, 400) << "heads past their deadline were kept open";
}

TEST(ServerStress, NormalRequestsAreAnsweredThroughBodiesTrickledByMoreClientsThanWorkers) {
    RunningServer server;
    ASSERT_GT(server.port(), 0);
    ASSERT_TRUE(server.answers());
    // 300 connections (the server has 256 workers), each announcing a body of a megabyte and
    // sending one byte of it a second: never silent long enough to be closed.
    std::vector<std::unique_ptr<AttackConnection>> slow(300);
    NormalTraffic traffic(server);
    int ended = 0;
    const auto end = Clock::now() + 12s;
    while (Clock::now() < end) {
        const auto roundEnd = Clock::now() + 1s;
        for (auto& connection : slow) {
            if (connection && connection->sendAll(" ")) continue;
            ended += connection ? 1 : 0;
            connection = std::make_unique<AttackConnection>(server.port(), 2s);
            connection->sendAll(
                "POST /phonenumber_validity_checks HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                "Content-Type: application/json\r\nContent-Length: 1000000\r\n\r\n{");
        }
        std::this_thread::sleep_until(roundEnd);
    }
    traffic.finish();
    std::printf("slow bodies: %d normal requests, %d failed, slowest %ld ms; %d bodies cut off\n",
                traffic.requests(), traffic.failures(), traffic.slowestMs(), ended);
    EXPECT_GT(traffic.requests(), 0);
    EXPECT_EQ(traffic.failures(), 0);
    EXPECT_LT(traffic.slowestMs(), 5000);
}

TEST(ServerStress, NormalRequestsAreAnsweredThroughThousandsOfIdleConnections) {
    if (!raiseDescriptorLimit(8192)) GTEST_SKIP() << "the descriptor limit is below 8192";
    RunningServer server;
    ASSERT_GT(server.port(), 0);
    ASSERT_TRUE(server.answers());
    std::vector<std::unique_ptr<AttackConnection>> idle(3000);
    NormalTraffic traffic(server);
    int reopened = 0, rounds = 0;
    const auto end = Clock::now() + 10s;
    for (; Clock::now() < end; ++rounds) {
        const auto roundEnd = Clock::now() + 250ms;
        for (auto& connection : idle) {
            if (connection && connection->connected() && !connection->closedByServer()) continue;
            reopened += connection ? 1 : 0;
            connection = std::make_unique<AttackConnection>(server.port(), 2s);
        }
        std::this_thread::sleep_until(roundEnd);
    }
    traffic.finish();
    int open = 0;
    for (const auto& connection : idle)
        open += connection && connection->connected() ? 1 : 0;
    std::printf("idle: %d normal requests, %d failed, slowest %ld ms; %d open at the end, %d "
                "reopened in %d rounds\n",
                traffic.requests(), traffic.failures(), traffic.slowestMs(), open, reopened,
                rounds);
    EXPECT_GT(traffic.requests(), 0);
    EXPECT_EQ(traffic.failures(), 0);
    EXPECT_LT(traffic.slowestMs(), 5000);
    EXPECT_GE(open, 2500) << "the attack did not stand";
}

} // namespace
} // namespace qx::server::test
