// The guessing limits and the replay guard of a notes server in this process, under floods over
// loopback HTTP from many client addresses:
//
//   rate server_guess_flood_<kind> R/s          failures a second the server took, 20,040 of
//                                               them from 700 addresses at made-up accounts
//   rate server_guess_flood_<kind>_victim_held 1|0  the victim's lock (10 wrong codes, or 10
//                                               wrong passwords) still refused its right one
//   rate server_guess_flood_dead_code_held 1|0  a code dead after 5 wrong tries stayed dead
//   rate server_guess_flood_counts N            keys in the fullest guessing count after both
//   rate server_team_code_guesses N             wrong team codes one session got answered
//   rate server_nonce_flood R/s                 signed requests with a valid digest and a
//                                               made-up session (100,000) answered a second
//   rate server_nonce_flood_held N              nonces the replay guard holds after them (the
//                                               team code guesses' before them)
//   rate server_nonce_flood_grown KIB KiB       this process's resident size over its start
//   rate server_nonces_accepted_held N          nonces held after 100,000 accepted requests
//                                               of one account (bounded per account)
//   rate server_nonces_accepted_grown KIB KiB   this process's resident size over it
#include "GuessingLimitsBench.h"

#include "AttackClient.h"
#include "NotesServer.h"
#include "NotesTestClient.h"

#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace qx::server::test {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kFloodFailures = 20'040;
constexpr int kFloodAddresses = 700;
constexpr const char* kVictim = "13800000001";

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each address in turn (127.<net>.x.y) sends its share of the flood over one keep-alive
// connection; every reply should be `expected` (no address reaches its own limit).
double flood(const NotesServer& server, int net, const std::string& path,
             const std::function<json(int)>& bodyFor, const std::string& expected) {
    constexpr int kPerAddress = (kFloodFailures + kFloodAddresses - 1) / kFloodAddresses;
    int unexpected = 0;
    const auto start = Clock::now();
    for (int a = 0, i = 0; a < kFloodAddresses; ++a) {
        httplib::Client client("127.0.0.1", server.port());
        client.set_interface("127." + std::to_string(net) + "." + std::to_string(a / 250 + 1) +
                             "." + std::to_string(a % 250 + 1));
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);
        for (int k = 0; k < kPerAddress && i < kFloodFailures; ++k, ++i) {
            auto reply = client.Post(path, bodyFor(i).dump(), "application/json");
            unexpected += reply && reply->body.find(expected) != std::string::npos ? 0 : 1;
        }
    }
    const double rate = kFloodFailures / secondsSince(start);
    if (unexpected > 0)
        std::fprintf(stderr, "%s flood: %d replies other than %s\n", path.c_str(), unexpected,
                     expected.c_str());
    return rate;
}

std::string madeUpAccount(int i) {
    return std::to_string(13'900'000'000LL + i);
}

void codeFlood(NotesServer& server) {
    NotesTestClient client(server);
    auto verify = [&](const std::string& user, const std::string& code) {
        return client.sendUnsigned("POST", "/password_modification/verify",
                                   {{"username", user}, {"code", code}});
    };
    auto newCode = [&](const std::string& user) {
        client.sendUnsigned("POST", "/send_sms_code", {{"phonenumber", user}});
        return server.lastVerificationCode(user);
    };
    const std::string code = newCode(kVictim);
    for (int i = 0; i < 10; ++i)
        verify(kVictim, code == "1000" ? "1001" : "1000");
    const std::string other = "13800000002";
    server.createAccount(other, "pw");
    const std::string dead = newCode(other);
    for (int i = 0; i < 5; ++i)
        verify(other, dead == "1000" ? "1001" : "1000");

    const double rate = flood(
        server, 1, "/signup/verify",
        [](int i) {
            return json{{"username", madeUpAccount(i)}, {"code", "1234"}};
        },
        "CodeInvalid");
    std::printf("rate server_guess_flood_codes %.0f/s\n", rate);
    std::printf("rate server_guess_flood_codes_victim_held %d\n",
                verify(kVictim, code).code() == "TooManyAttempts" ? 1 : 0);
    std::printf("rate server_guess_flood_dead_code_held %d\n",
                verify(other, dead).code() == "CodeInvalid" ? 1 : 0);
}

void passwordFlood(NotesServer& server) {
    NotesTestClient client(server, "device-p");
    client.sourceAddress = "127.0.0.2";
    for (int i = 0; i < 10; ++i)
        client.signIn(kVictim, "wrong");
    const std::string guess = preparedPassword("guess");
    const double rate = flood(
        server, 2, "/password_login",
        [&](int i) {
            return json{{"username", madeUpAccount(i)}, {"password", guess}, {"kickout", "off"}};
        },
        "UserNotFound");
    std::printf("rate server_guess_flood_passwords %.0f/s\n", rate);
    std::printf("rate server_guess_flood_passwords_victim_held %d\n",
                client.signIn(kVictim, "victim-pw").code() == "TooManyAttempts" ? 1 : 0);
}

void teamCodeGuesses(NotesServer& server) {
    server.createAccount("guesser@mail.cn", "pw");
    NotesTestClient guesser(server, "device-g");
    guesser.sourceAddress = "127.0.0.3";
    guesser.signIn("guesser@mail.cn", "pw");
    int answered = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::string code = guesser
                                     .send("POST", "/upgrade/join_team",
                                           json{{"team_code", std::to_string(10'000'000 + i)}})
                                     .code();
        if (code != "TeamCodeInvalid") break;
        ++answered;
    }
    std::printf("rate server_team_code_guesses %d\n", answered);
}

void nonceFlood(NotesServer& server) {
    const long before = residentKiB(getpid());
    const std::size_t heldBefore = server.noncesHeld();
    httplib::Client client("127.0.0.1", server.port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    constexpr int kMadeUp = 100'000;
    int expired = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kMadeUp; ++i) {
        const std::string session = "made-up-session-" + std::to_string(i);
        const std::string nonce = "nonce-" + std::to_string(i) + "-abcdefghijklmnopqrstuvwxyz";
        const std::string timestamp = std::to_string(server.nowMicroseconds() / 1'000'000);
        const httplib::Headers headers{
            {"Signature", md5Hex(server.baseURL() + "/user" + session + timestamp + nonce)},
            {"Timestamp", timestamp},
            {"Nonce", nonce},
            {"SessionId", session}};
        auto reply = client.Get("/user", headers);
        expired += reply && reply->body.find("SessionExpired") != std::string::npos ? 1 : 0;
    }
    std::printf("rate server_nonce_flood %.0f/s\n", kMadeUp / secondsSince(start));
    std::printf("rate server_nonce_flood_held %zu (before %zu; %d of %d answered "
                "SessionExpired)\n",
                server.noncesHeld(), heldBefore, expired, kMadeUp);
    std::printf("rate server_nonce_flood_grown %ld KiB\n", residentKiB(getpid()) - before);

    // One account's accepted requests, served in process: the store stops at its bound.
    const long beforeAccepted = residentKiB(getpid());
    server.createAccount("busy@mail.cn", "pw");
    NotesTestClient busy(server, "device-busy");
    busy.signIn("busy@mail.cn", "pw");
    int refused = 0;
    for (int i = 0; i < 100'000; ++i) {
        const std::string nonce = "accepted-" + std::to_string(i) + "-abcdefghijklmnopqrstuvwxyz";
        const std::string timestamp = std::to_string(server.nowMicroseconds() / 1'000'000);
        DirectRequest request;
        request.method = "GET";
        request.target = "/user";
        request.headers = {
            {"Signature", md5Hex(server.baseURL() + "/user" + busy.sessionId + timestamp + nonce)},
            {"Timestamp", timestamp},
            {"Nonce", nonce},
            {"SessionId", busy.sessionId}};
        refused += server.serveDirect(request).value("code", "") == "TooManyAttempts" ? 1 : 0;
    }
    std::printf("rate server_nonces_accepted_held %zu (%d refused past the account's bound)\n",
                server.noncesHeld(), refused);
    std::printf("rate server_nonces_accepted_grown %ld KiB\n",
                residentKiB(getpid()) - beforeAccepted);
}

} // namespace

bool measureGuessingLimits() {
    NotesServer server;
    if (!server.start()) {
        std::fprintf(stderr, "guessing_limits: the server did not start: %s\n",
                     server.error().c_str());
        return false;
    }
    server.createAccount(kVictim, "victim-pw");
    codeFlood(server);
    passwordFlood(server);
    teamCodeGuesses(server);
    nonceFlood(server);
    return true;
}

} // namespace qx::server::test
