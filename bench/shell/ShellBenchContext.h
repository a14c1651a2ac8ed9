#pragma once
#include "NotesSeed.h"
#include "NotesServer.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// What both figures of bench_shell share: the in-process notes server holding the seeded
// account, its sign-in, the folder the rounds' HOMEs go under and the number of rounds.
struct ShellBenchContext {
    qx::server::NotesServer& server;
    std::string username;
    std::string password;
    std::string userId;
    std::string root;
    qx::bench::NotesSeed seed;
    int rounds = 7;
    // Requests the server has received so far (every path).
    std::function<int()> requestsReceived;
    // Prints every timed round's time (standard error).
    bool verbose = false;
};

// With --verbose: one line per timed round on standard error.
void reportRound(const ShellBenchContext& context, const char* figure, const char* side,
                 double seconds);

// Ends the program with a message on standard error (a figure that cannot be measured).
[[noreturn]] void benchFail(const std::string& what);

// Sends the password sign-in as the login page does (kickout "off"); signedIn runs on the main
// queue once the account is stored. A refused or failed sign-in ends the program.
void sendPasswordSignIn(const ShellBenchContext& context, std::function<void()> signedIn);

// Sign-in and the bare full download, pumping until both are done: the stored account's
// database then holds every seeded row. Ends the program when either fails.
void signInAndDownload(const ShellBenchContext& context);

using BenchClock = std::chrono::steady_clock;
inline double secondsBetween(BenchClock::time_point begin, BenchClock::time_point end) {
    return std::chrono::duration<double>(end - begin).count();
}

// The median of each round's ours / baseline (the two sides of a round ran one after the
// other, so a change in the machine's load between rounds cancels out): a check on the ratio
// of the medians that the figures print.
double medianOfRoundRatios(const std::vector<double>& ours, const std::vector<double>& baseline);

// Runs ours and the baseline for rounds rounds after one untimed round of each (which warms
// caches, fonts and connections), alternating which side goes first.
template <class Ours, class Baseline>
void alternateRounds(int rounds, Ours&& ours, Baseline&& baseline) {
    ours(false);
    baseline(false);
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            ours(true);
            baseline(true);
        } else {
            baseline(true);
            ours(true);
        }
    }
}
