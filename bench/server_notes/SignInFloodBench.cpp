// Failed sign-ins from rotating client addresses (each from an address of its own in
// 127.0.0.0/8, at an account text of its own): what the guessing limits' counts cost the server
// as they pile up.
//
//   rate server_sign_in_flood_<n> R/s          failed sign-ins a second over the n-th 10,000
//   rate server_sign_in_flood_<n>_normal MS ms  a normal request's answer after them
//   rate server_sign_in_flood_<n>_grown KIB KiB the server's resident size over its start
#include "SignInFloodBench.h"

#include "AttackClient.h"
#include "StressAttacks.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace qx::server::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFailures = 60'000;
constexpr int kBlock = 10'000;

std::string sourceAddress(int i) {
    return "127." + std::to_string(1 + i / 62'500) + "." + std::to_string(i / 250 % 250 + 1) + "." +
           std::to_string(i % 250 + 1);
}

// A code sign-in at an account text nobody has: answered UserNotFound and counted as a failure
// of the address (an unknown account has nothing to guess, so no count of its own).
bool failSignIn(int port, int i) {
    httplib::Client client("127.0.0.1", port);
    client.set_interface(sourceAddress(i));
    const std::string body = R"({"username":")" + std::to_string(13'000'000'000LL + i) +
                             R"(","code":"1234","kickout":"off"})";
    auto reply = client.Post("/code_login", body, "application/json");
    return reply && reply->body.find("UserNotFound") != std::string::npos;
}

long normalRequestMs(const RunningServer& server) {
    const auto start = Clock::now();
    if (!server.answers()) return -1;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

} // namespace

bool measureSignInFlood() {
    RunningServer server;
    if (server.port() <= 0 || !server.answers()) {
        std::fprintf(stderr, "sign_in_flood: the server did not start\n");
        return false;
    }
    const long before = residentKiB(server.pid());
    int unexpected = 0;
    for (int block = 0; block < kFailures / kBlock; ++block) {
        const auto start = Clock::now();
        for (int i = block * kBlock; i < (block + 1) * kBlock; ++i)
            unexpected += failSignIn(server.port(), i) ? 0 : 1;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const int n = (block + 1) * kBlock;
        std::printf("rate server_sign_in_flood_%d %.0f/s\n", n, kBlock / seconds);
        std::printf("rate server_sign_in_flood_%d_normal %ld ms\n", n, normalRequestMs(server));
        std::printf("rate server_sign_in_flood_%d_grown %ld KiB\n", n,
                    residentKiB(server.pid()) - before);
    }
    if (unexpected > 0)
        std::fprintf(stderr, "sign_in_flood: %d sign-ins not answered UserNotFound\n", unexpected);
    return unexpected == 0;
}

} // namespace qx::server::test
