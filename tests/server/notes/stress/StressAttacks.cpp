/*
 * Puts a running server under hostile load over raw local connections and counts how it reacts.
 * The two floods push one endless request until the server closes it, and the two tests with large
 * bodies hand a piece to each sender in turn, so the bodies grow side by side. The trickling and
 * idle tests share a pattern: a vector of connection slots, a NormalTraffic thread asking ordinary
 * questions meanwhile, and runRounds repeating a round until its time and goal are met. They call
 * NormalTraffic::finish() while the slots are still alive, so the last normal request is made
 * under load too.
 */
#include "StressAttacks.h"

#include "AttackClient.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qx::server::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1024 * 1024;

// Normal requests one after another on a thread of their own while an attack runs.
class NormalTraffic {
public:
    // The thread keeps a reference to the server and to this object, so the server must outlive
    // it. A failed request is followed by the next at once.
    explicit NormalTraffic(const RunningServer& server)
        : thread_([this, &server] {
              while (!stop_) {
                  const auto start = Clock::now();
                  const bool ok = server.answers();
                  const auto took =
                      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
                  ++requests_;
                  if (!ok) ++failures_;
                  // Only this thread writes the maximum, so loading and storing it in two steps
                  // loses nothing. The explicit long is needed because one argument is an atomic
                  // and the other a duration count.
                  slowestMs_ = std::max<long>(slowestMs_, took.count());
              }
          }) {}
    ~NormalTraffic() { finish(); }
    // Requests answered so far.
    int answered() const { return requests_ - failures_; }
    // Waits for the request in flight, which can take as long as answers() does. After the join
    // the counters no longer change, and joinable() lets the destructor's later call skip the
    // join.
    TrafficFigures finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return {requests_, failures_, slowestMs_};
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0}, failures_{0};
    std::atomic<long> slowestMs_{0};
    // Must stay the last member: members are initialised in order of declaration, and the loop
    // uses stop_ and the counters as soon as the thread starts.
    std::thread thread_;
};

// The head ends with its blank line, so whatever the caller appends is read as the first
// chunk-size line.
std::string chunkedHead(const std::string& path) {
    return "POST " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Transfer-Encoding: chunked\r\n\r\n";
}

// Sends head, then filler again and again until the server closes or 300 MiB went.
std::optional<std::size_t> floodUntilClosed(int port, const std::string& head,
                                            const std::string& filler) {
    AttackConnection attack(port);
    if (!attack.connected() || !attack.sendAll(head)) return std::nullopt;
    std::size_t sent = 0;
    // The limit is checked before each send, and a filler that failed is not counted. With fillers
    // of 256 KiB the loop ends after 1200 of them, exactly 300 MiB.
    while (sent < 300 * kMiB && attack.sendAll(filler))
        sent += filler.size();
    return sent;
}

// Runs `round` every `period` for `least` at least, then on until `done()` or `most` passed.
template <typename Round, typename Done>
int runRounds(Clock::duration period, Clock::duration least, Clock::duration most, Round round,
              Done done) {
    const auto start = Clock::now();
    int rounds = 0;
    for (;;) {
        const auto elapsed = Clock::now() - start;
        // Time is looked at only between rounds, so a long round can run past `most`. When `least`
        // equals `most`, done() is never asked.
        if (elapsed >= most || (elapsed >= least && done())) return rounds;
        const auto roundEnd = Clock::now() + period;
        round(rounds++);
        // The period is counted from the start of the round, so its work is part of it; a round
        // that took longer is followed by the next without a pause.
        std::this_thread::sleep_until(roundEnd);
    }
}

// One round of a trickling attack: every connection sends `more`; one the server closed (or
// not opened yet) is opened again and sends `start`, at most `maxOpened` of them a round.
// Answers how many the server had closed.
int trickle(std::vector<std::unique_ptr<AttackConnection>>& connections, int port,
            const std::string& more, const std::string& start,
            std::size_t maxOpened = std::numeric_limits<std::size_t>::max()) {
    int closed = 0;
    std::size_t opened = 0;
    for (auto& connection : connections) {
        if (connection && connection->sendAll(more)) continue;
        // An empty slot has no connection the server could have closed, so it adds nothing.
        closed += connection ? 1 : 0;
        connection.reset();
        // With a limit of 32, the first 32 empty slots of a round are opened and the others stay
        // empty until a later round. The loop still goes on, since open connections further back
        // need their `more`.
        if (opened++ >= maxOpened) continue;
        connection = std::make_unique<AttackConnection>(port, 2s);
        connection->sendAll(start);
    }
    return closed;
}

// `count` connections each announcing a body of a megabyte and sending a byte of it a second,
// at most `openedPerRound` opened a round, from `least` on until `done(traffic)` or `most`.
template <typename Done>
SlowBodiesFigures trickleBodies(const RunningServer& server, std::size_t count,
                                std::size_t openedPerRound, Clock::duration least,
                                Clock::duration most, Done done) {
    std::vector<std::unique_ptr<AttackConnection>> slow(count);
    SlowBodiesFigures figures;
    NormalTraffic traffic(server);
    runRounds(
        1s, least, most,
        [&](int) {
            // A round adds one space after the opening brace, so even 45 rounds bring under a
            // hundred of the announced 1000000 bytes and the body stays unfinished.
            figures.bodiesCut +=
                trickle(slow, server.port(), " ",
                        "POST /phonenumber_validity_checks HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                        "Content-Type: application/json\r\nContent-Length: 1000000\r\n\r\n{",
                        openedPerRound);
        },
        [&] { return done(traffic); });
    figures.traffic = traffic.finish();
    return figures;
}

} // namespace

// Port 0 lets the system choose a free port, which the process tells in its first line: "port
// 40123" gives 40123. With any other first line port_ stays -1.
RunningServer::RunningServer(rlim_t descriptorLimit) : process_({"--port", "0"}, descriptorLimit) {
    const std::string first = process_.line();
    if (first.rfind("port ", 0) == 0) port_ = std::stoi(first.substr(5));
}

bool RunningServer::answers(std::chrono::seconds bound) const {
    // A new client for each call means a new connection, so a normal request also has to get
    // through the server's accept queue. The bound is set for connecting, reading and writing
    // separately.
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(bound);
    client.set_read_timeout(bound);
    client.set_write_timeout(bound);
    auto reply = client.Post("/phonenumber_validity_checks", R"({"phonenumber":"13800000001"})",
                             "application/json");
    // Status 200 alone is not enough: the body must also name the success code.
    return reply && reply->status == 200 &&
           reply->body.find("OperationSuccess") != std::string::npos;
}

long RunningServer::residentSettledTo(long ceilingKiB, std::chrono::seconds deadline) const {
    const auto end = Clock::now() + deadline;
    long now = residentKiB(pid());
    // Measures again every 50 ms and stops at the first value at or under the ceiling. The size is
    // measured once even if the deadline is zero.
    while (now > ceilingKiB && Clock::now() < end) {
        std::this_thread::sleep_for(50ms);
        now = residentKiB(pid());
    }
    return now;
}

std::optional<std::size_t> chunkSizeLineFlood(const RunningServer& server) {
    // "1;ext=" opens a chunk extension on the chunk-size line, and the filler holds no line break,
    // so that line never ends.
    return floodUntilClosed(server.port(), chunkedHead("/phonenumber_validity_checks") + "1;ext=",
                            std::string(256 * 1024, 'a'));
}

std::optional<std::size_t> headerFlood(const RunningServer& server) {
    std::string lines;
    // Each line is 8 + 8182 + 2 = 8192 bytes, so 32 of them make a filler of 256 KiB. No blank
    // line is ever sent, so the header section stays open.
    for (int i = 0; i < 32; ++i)
        lines += "X-Fill: " + std::string(8 * 1024 - 10, 'a') + "\r\n";
    return floodUntilClosed(server.port(), "GET /client_version HTTP/1.1\r\nHost: 127.0.0.1\r\n",
                            lines);
}

BodiesFigures manyBodiesAtOnce(const RunningServer& server) {
    std::vector<std::unique_ptr<AttackConnection>> senders;
    for (int i = 0; i < 40; ++i) {
        senders.push_back(std::make_unique<AttackConnection>(server.port()));
        senders.back()->sendAll(chunkedHead("/phonenumber_validity_checks") + "1\r\n{\r\n");
    }
    // The chunk size is hexadecimal: 10000 is 65536, the 64 KiB of spaces that follow. The closing
    // chunk of size zero is never sent, so the server cannot finish any of these bodies.
    const std::string piece = "10000\r\n" + std::string(64 * 1024, ' ') + "\r\n";
    std::vector<bool> refused(senders.size(), false);
    // 120 pieces of 64 KiB make 7.5 MiB for each sender, 300 MiB over all 40. A sender whose send
    // failed is passed over while the others go on.
    for (std::size_t sent = 0; sent < 7 * kMiB + kMiB / 2; sent += 64 * 1024)
        for (std::size_t i = 0; i < senders.size(); ++i)
            if (!refused[i]) refused[i] = !senders[i]->sendAll(piece);
    BodiesFigures figures{0, static_cast<int>(senders.size())};
    for (std::size_t i = 0; i < senders.size(); ++i) {
        // Connections still open are skipped, because they were not refused and have no final
        // answer to read.
        if (!refused[i] && !senders[i]->closedByServer()) continue;
        const std::string reply = senders[i]->readAll();
        figures.refused += reply.rfind("HTTP/1.1 503 ", 0) == 0 || reply.empty() ? 1 : 0;
    }
    return figures;
}

AmplifyingFigures amplifyingBodies(const RunningServer& server, Signature signature) {
    std::string body = R"({"phonenumber":"13800000001","a":[{})";
    // The 5 bytes are one more ",{}" and the closing "]}". The start is 36 bytes long, so the
    // finished body comes to exactly 8388608 bytes, with about 2.8 million empty objects.
    while (body.size() + 5 <= 8 * kMiB)
        body += ",{}";
    body += "]}";
    std::string head = signature == Signature::None
                           ? "POST /phonenumber_validity_checks HTTP/1.1\r\n"
                           : "POST /common_note HTTP/1.1\r\nSignature: "
                             "0123456789abcdef0123456789abcdef\r\nTimestamp: 1700000000\r\n"
                             "Nonce: abcdefghijklmnop\r\n";
    head += "Host: 127.0.0.1\r\nContent-Type: application/json\r\nConnection: close\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n";
    // Generous bounds: a server building these documents takes seconds for each.
    std::vector<std::unique_ptr<AttackConnection>> senders;
    // All heads go out before any body, so the server has every request open when the first piece
    // arrives.
    for (int i = 0; i < 16; ++i) {
        senders.push_back(std::make_unique<AttackConnection>(server.port(), 60s));
        senders.back()->sendAll(head);
    }
    AmplifyingFigures figures;
    for (const auto& sender : senders)
        figures.connections += sender->connected() ? 1 : 0;
    // A piece to each in turn, so that all 16 bodies arrive together.
    std::vector<std::string> pieces;
    // The body splits into 32 pieces of 256 KiB.
    for (std::size_t offset = 0; offset < body.size(); offset += 256 * 1024)
        pieces.push_back(body.substr(offset, 256 * 1024));
    std::vector<bool> sent(senders.size(), true);
    for (const std::string& piece : pieces)
        for (std::size_t i = 0; i < senders.size(); ++i)
            if (sent[i]) sent[i] = senders[i]->sendAll(piece);
    for (std::size_t i = 0; i < senders.size(); ++i) {
        // An answer is read even from a sender whose send failed, since the server may have
        // replied before it closed.
        const std::string reply = senders[i]->readAll();
        if (reply.empty())
            ++figures.cut;
        else if (reply.find("OperationSuccess") != std::string::npos)
            ++figures.accepted;
        else
            ++figures.refused;
    }
    return figures;
}

SlowLorisFigures slowLoris(const RunningServer& server) {
    std::vector<std::unique_ptr<AttackConnection>> loris(400);
    SlowLorisFigures figures;
    NormalTraffic traffic(server);
    runRounds(
        500ms, 14s, 40s,
        [&](int round) {
            // The round number gives each header line a new name, and no round sends the blank
            // line that would complete the head.
            figures.headsCut +=
                trickle(loris, server.port(), "X-Loris-" + std::to_string(round) + ": a\r\n",
                        "GET /client_version HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        },
        [&] { return figures.headsCut >= 400; });
    figures.traffic = traffic.finish();
    return figures;
}

SlowBodiesFigures slowBodies(const RunningServer& server) {
    // All 300 connections may open in the first round. Both times are 12 s, so the condition
    // passed here has no influence.
    return trickleBodies(server, 300, 300, 12s, 12s, [](const NormalTraffic&) { return true; });
}

SlowBodiesFigures bodiesAtTheDescriptorLimit(const RunningServer& server) {
    // 32 connections a round: the server then ends the oldest bodies to make room before its
    // descriptors run out. (Out of descriptors, the sanitizers' own memory checks, which take
    // a pipe, fail and report errors that are not there.)
    return trickleBodies(server, kLimitedDescriptors, 32, 12s, 45s,
                         [](const NormalTraffic& traffic) { return traffic.answered() >= 3; });
}

IdleFigures idleConnections(const RunningServer& server) {
    std::vector<std::unique_ptr<AttackConnection>> idle(3000);
    IdleFigures figures;
    NormalTraffic traffic(server);
    figures.rounds = runRounds(
        250ms, 10s, 40s,
        [&](int) {
            int held = 0;
            for (auto& connection : idle) {
                // The first round only fills empty slots, so `reopened` counts replacements and
                // not first openings.
                if (!connection || !connection->connected() || connection->closedByServer()) {
                    figures.reopened += connection ? 1 : 0;
                    connection = std::make_unique<AttackConnection>(server.port(), 2s);
                }
                held += connection->connected() ? 1 : 0;
            }
            // Keeping the highest count of any round means the goal of 2500 stays reached even if
            // the server closes connections later.
            figures.heldMost = std::max(figures.heldMost, held);
        },
        [&] { return figures.heldMost >= 2500; });
    figures.traffic = traffic.finish();
    return figures;
}

} // namespace qx::server::test
