// bench_server_notes: the notes server under the stress tests' attacks, each on a server process
// of its own, and what it cost the normal clients and the server:
//
//   rate server_<attack>_slowest_answer MS ms   the slowest normal request during the attack
//   rate server_<attack>_peak KIB KiB           the server's peak resident size
//   rate server_<attack>_after KIB KiB          its resident size once the attack's connections
//                                               closed (waits up to 20 s for it to come down)
//
// The amplifying bodies (16 bodies of 8 MiB whose documents cost a hundred times their text,
// no account, unsigned to an open route and with a made-up signature to a signed one) also
// print how the server answered them.
//
// `bench_server_notes [attack...]` runs only the attacks named (e.g. amplifying_bodies);
// `guessing_limits` floods the guessing limits and the replay guard (GuessingLimitsBench.cpp).
//
// The goals (docs/benchmarks.md): every answer within 5 s, a peak under 100 MiB, and the
// memory given back to within 16 MiB of what the server held before the attack.
#include "AttackClient.h"
#include "FloodBench.h"
#include "GuessingLimitsBench.h"
#include "MemoryPathsBench.h"
#include "SignInFloodBench.h"
#include "StressAttacks.h"

#include <cstdio>
#include <functional>
#include <set>
#include <string>

namespace {

using namespace qx::server::test;

constexpr long kGivenBackKiB = 16 * 1024;

void printMemory(const std::string& name, const RunningServer& server, long beforeKiB) {
    std::printf("rate server_%s_peak %ld KiB\n", name.c_str(), peakResidentKiB(server.pid()));
    std::printf("rate server_%s_after %ld KiB (before %ld KiB)\n", name.c_str(),
                server.residentSettledTo(beforeKiB + kGivenBackKiB), beforeKiB);
}

void printTraffic(const std::string& name, const TrafficFigures& traffic) {
    std::printf("rate server_%s_slowest_answer %ld ms (%d requests, %d unanswered)\n", name.c_str(),
                traffic.slowestMs, traffic.requests, traffic.failures);
}

void printAmplifying(const std::string& name, const AmplifyingFigures& figures) {
    std::printf("%s: %d bodies sent, %d refused, %d cut, %d accepted\n", name.c_str(),
                figures.connections, figures.refused, figures.cut, figures.accepted);
}

// The attacks named on the command line; all when none is.
std::set<std::string> chosen;

// Runs `attack` on a fresh server and prints what it printed and the memory figures.
bool measure(const std::string& name, const std::function<void(const RunningServer&)>& attack,
             rlim_t descriptorLimit = 0) {
    if (!chosen.empty() && !chosen.count(name)) return true;
    RunningServer server(descriptorLimit);
    if (server.port() <= 0 || !server.answers()) {
        std::fprintf(stderr, "%s: the server did not start\n", name.c_str());
        return false;
    }
    const long before = residentKiB(server.pid());
    attack(server);
    printMemory(name, server, before);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    chosen.insert(argv + 1, argv + argc);
    bool ok = true;
    // First: some of these fork, which is sound only before any thread starts.
    ok &= measureMemoryPaths(chosen);
    ok &= measureFloods(chosen);
    ok &= measure("chunk_size_line", [](const RunningServer& s) { chunkSizeLineFlood(s); });
    ok &= measure("header_flood", [](const RunningServer& s) { headerFlood(s); });
    ok &= measure("many_bodies", [](const RunningServer& s) { manyBodiesAtOnce(s); });
    ok &= measure("amplifying_bodies", [](const RunningServer& s) {
        printAmplifying("amplifying_bodies", amplifyingBodies(s, Signature::None));
    });
    ok &= measure("amplifying_bodies_signed", [](const RunningServer& s) {
        printAmplifying("amplifying_bodies_signed", amplifyingBodies(s, Signature::MadeUp));
    });
    ok &= measure("slow_loris",
                  [](const RunningServer& s) { printTraffic("slow_loris", slowLoris(s).traffic); });
    ok &= measure("slow_bodies", [](const RunningServer& s) {
        printTraffic("slow_bodies", slowBodies(s).traffic);
    });
    // The server limited to 256 descriptors, the attack holding as many connections.
    if (raiseDescriptorLimit(2048)) {
        ok &= measure(
            "bodies_at_descriptor_limit",
            [](const RunningServer& s) {
                printTraffic("bodies_at_descriptor_limit", bodiesAtTheDescriptorLimit(s).traffic);
            },
            kLimitedDescriptors);
    } else {
        std::fprintf(stderr, "bodies at the descriptor limit skipped: the limit is below 2048\n");
    }
    if (raiseDescriptorLimit(8192)) {
        ok &= measure("idle_connections", [](const RunningServer& s) {
            printTraffic("idle_connections", idleConnections(s).traffic);
        });
    } else {
        std::fprintf(stderr, "idle connections skipped: the descriptor limit is below 8192\n");
    }
    if (chosen.empty() || chosen.count("sign_in_flood")) ok &= measureSignInFlood();
    if (chosen.empty() || chosen.count("guessing_limits")) ok &= measureGuessingLimits();
    return ok ? 0 : 1;
}
