// The notes server, run as a process of its own, under the attacks one local client could
// mount: a chunk-size line without end, a flood of header lines, many bodies sent slowly at
// once (each within its own limit), slow-loris heads and thousands of idle connections. The
// server must cut each attack off and answer normal requests all through; how slow those
// answers got and the memory it took are the server benchmark's figures.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "AttackClient.h"
#include "StressAttacks.h"

namespace qx::server::test {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

TEST(ServerStress, AChunkSizeLineWithoutEndIsCutShort) {
    RunningServer server;
    ASSERT_GT(server.port(), 0);
    // Checked before the attack, so that a missing answer afterwards can be put down to the attack
    // and not to a server that never came up. Each test starts its own server, so none inherits
    // the state an earlier attack left behind.
    ASSERT_TRUE(server.answers());
    const auto sent = chunkSizeLineFlood(server);
    ASSERT_TRUE(sent);
    std::printf("chunk-size line: %zu MiB sent before the server closed\n", *sent / kMiB);
    // A send succeeds once the kernel has buffered the bytes, so the sender can get ahead of what
    // the server has read. The bound is therefore a loose one: it tells a server that stops from
    // one that reads on.
    EXPECT_LT(*sent, 64 * kMiB) << "the server read on";
    EXPECT_TRUE(server.answers());
}

TEST(ServerStress, TooManyHeaderLinesAreAnswered431) {
    RunningServer server;
    ASSERT_GT(server.port(), 0);
    // One case for each bound. 101 lines of 10 bytes come to little more than 2 KB, so only their
    // number is too high; 40 lines of 2000 bytes are few, but come to about 78 KB.
    for (const auto& [lines, lineBytes] : {std::pair{101, 10}, std::pair{40, 2000}}) {
        AttackConnection attack(server.port());
        std::string head = "GET /client_version HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        // Counting starts at 1 because the Host line is a header line too: for 101, the loop adds
        // 100 lines.
        for (int i = 1; i < lines; ++i)
            head += "X-Fill-" + std::to_string(i) + ": " + std::string(lineBytes, 'a') + "\r\n";
        ASSERT_TRUE(attack.sendAll(head + "\r\n"));
        const std::string reply = attack.readAll();
        // rfind with position 0 matches only at the start, so the reply's status line itself must
        // be 431.
        EXPECT_EQ(reply.rfind("HTTP/1.1 431 ", 0), 0u) << lines << " lines: " << reply;
    }
    // Within both bounds: answered.
    AttackConnection fine(server.port());
    // Connection: close makes the server end the connection after its reply; otherwise readAll
    // would wait for more until its time bound.
    std::string head = "GET /client_version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    // 98 lines with Host and Connection make exactly 100, one fewer than the count refused above,
    // and about 21 KB in all.
    for (int i = 0; i < 98; ++i)
        head += "X-Fill-" + std::to_string(i) + ": " + std::string(200, 'a') + "\r\n";
    ASSERT_TRUE(fine.sendAll(head + "\r\n"));
    EXPECT_EQ(fine.readAll().rfind("HTTP/1.1 200 ", 0), 0u);
}

TEST(ServerStress, AHeaderFloodIsCutShort) {
    RunningServer server;
    ASSERT_GT(server.port(), 0);
    ASSERT_TRUE(server.answers());
    const auto sent = headerFlood(server);
    ASSERT_TRUE(sent);
    std::printf("header flood: %zu MiB sent before the server closed\n", *sent / kMiB);
    EXPECT_LT(*sent, 64 * kMiB) << "the server read on";
    EXPECT_TRUE(server.answers());
}

TEST(ServerStress, ManyBodiesAtOnceAreRefusedPastTheirBudget) {
    RunningServer server;
    ASSERT_GT(server.port(), 0);
    ASSERT_TRUE(server.answers());
    const BodiesFigures figures = manyBodiesAtOnce(server);
    std::printf("many bodies: %d of %d refused\n", figures.refused, figures.connections);
    // How many bodies fit is left open; one refusal is enough to show that they are not all held
    // together.
    EXPECT_GT(figures.refused, 0) << "every body was held at once";
    EXPECT_TRUE(server.answers());
}

// Bodies whose documents cost a hundred times their text, before any sign-in: each is refused
// (none is built past its bound and used), and the server serves on.
TEST(ServerStress, AmplifyingBodiesBeforeSignInAreRefused) {
    for (const Signature signature : {Signature::None, Signature::MadeUp}) {
        const char* name = signature == Signature::None ? "unsigned" : "with a Signature header";
        // A new server for each kind of signature, so the second round does not meet limits or
        // memory used up by the first.
        RunningServer server;
        ASSERT_GT(server.port(), 0);
        ASSERT_TRUE(server.answers());
        const AmplifyingFigures figures = amplifyingBodies(server, signature);
        std::printf("amplifying bodies, %s: %d sent, %d refused, %d cut, %d accepted\n", name,
                    figures.connections, figures.refused, figures.cut, figures.accepted);
        EXPECT_EQ(figures.connections, 16) << name;
        EXPECT_EQ(figures.accepted, 0) << name << ": a document past its bound was used";
        // A connection may also be cut without a reply, which counts as neither refused nor
        // accepted. Zero accepted would hold even if all 16 were cut, so at least one real refusal
        // is required.
        EXPECT_GT(figures.refused, 0) << name << ": no answer at all";
        EXPECT_TRUE(server.answers()) << name;
    }
}

void expectEveryoneAnswered(const TrafficFigures& traffic) {
    // Without this, a run that sent no normal requests would pass with zero failures.
    EXPECT_GT(traffic.requests, 0);
    EXPECT_EQ(traffic.failures, 0)
        << "normal requests not answered within " << kAnswerBound.count() << " s";
}

TEST(ServerStress, NormalRequestsAreAnsweredThroughASlowLorisAttack) {
    RunningServer server;
    ASSERT_GT(server.port(), 0);
    ASSERT_TRUE(server.answers());
    const SlowLorisFigures figures = slowLoris(server);
    std::printf("slow-loris: %d normal requests, %d failed, slowest %ld ms; %d heads cut off\n",
                figures.traffic.requests, figures.traffic.failures, figures.traffic.slowestMs,
                figures.headsCut);
    expectEveryoneAnswered(figures.traffic);
    // Normal requests could be answered while the attack's heads stay open, so the traffic check
    // alone would not show that the server lets go of them.
    EXPECT_GE(figures.headsCut, 400) << "heads past their deadline were kept open";
}

TEST(ServerStress, NormalRequestsAreAnsweredThroughBodiesTrickledByMoreClientsThanWorkers) {
    RunningServer server;
    ASSERT_GT(server.port(), 0);
    ASSERT_TRUE(server.answers());
    const SlowBodiesFigures figures = slowBodies(server);
    std::printf("slow bodies: %d normal requests, %d failed, slowest %ld ms; %d bodies cut off\n",
                figures.traffic.requests, figures.traffic.failures, figures.traffic.slowestMs,
                figures.bodiesCut);
    // The number of bodies cut off is only printed; the test is decided by whether normal requests
    // got through.
    expectEveryoneAnswered(figures.traffic);
}

TEST(ServerStress, NormalRequestsAreAnsweredWhileTrickledBodiesHoldEveryDescriptor) {
    // The attack's connections, the test's own and the normal client's.
    if (!raiseDescriptorLimit(2048)) GTEST_SKIP() << "the descriptor limit is below 2048";
    RunningServer server(kLimitedDescriptors);
    ASSERT_GT(server.port(), 0);
    ASSERT_TRUE(server.answers());
    const SlowBodiesFigures figures = bodiesAtTheDescriptorLimit(server);
    std::printf("bodies at the descriptor limit: %d normal requests, %d failed, slowest %ld ms; "
                "%d bodies cut off\n",
                figures.traffic.requests, figures.traffic.failures, figures.traffic.slowestMs,
                figures.bodiesCut);
    expectEveryoneAnswered(figures.traffic);
}

TEST(ServerStress, NormalRequestsAreAnsweredThroughThousandsOfIdleConnections) {
    // Raised before the server starts, because a child process takes over the limit in force when
    // it is created. A machine with a lower hard limit skips the test instead of failing it.
    if (!raiseDescriptorLimit(8192)) GTEST_SKIP() << "the descriptor limit is below 8192";
    RunningServer server;
    ASSERT_GT(server.port(), 0);
    ASSERT_TRUE(server.answers());
    const IdleFigures figures = idleConnections(server);
    std::printf("idle: %d normal requests, %d failed, slowest %ld ms; at most %d held at once, "
                "%d reopened in %d rounds\n",
                figures.traffic.requests, figures.traffic.failures, figures.traffic.slowestMs,
                figures.heldMost, figures.reopened, figures.rounds);
    expectEveryoneAnswered(figures.traffic);
    // Guards the result above: normal requests answered beside a handful of connections would
    // prove nothing about thousands.
    EXPECT_GE(figures.heldMost, 2500) << "the attack did not stand";
}

} // namespace
} // namespace qx::server::test
