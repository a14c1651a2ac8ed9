#pragma once
#include "NotesServer.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// What the notes screens' figures share: the in-process notes server with a signed-in account
// (its database in a temporary HOME), and the timing helpers. Each figure registers itself with
// a ScreensFigure object at namespace scope; `bench_screens [name...]` runs the named ones (all
// without names).
struct ScreensBenchContext {
    qx::server::NotesServer& server;
    std::string userId;
    // The notes database file of the signed-in account.
    std::string databaseFile;
    int rounds = 7;
};

struct ScreensFigure {
    ScreensFigure(const char* name, std::function<void(ScreensBenchContext&)> run);
};

[[noreturn]] void benchFail(const std::string& what);

using BenchClock = std::chrono::steady_clock;
inline double secondsBetween(BenchClock::time_point begin, BenchClock::time_point end) {
    return std::chrono::duration<double>(end - begin).count();
}
// Pumps the Qt loop (and the main queue) until the predicate holds; ends the program after a
// minute.
void pumpUntil(const std::function<bool()>& predicate, const char* what);
// Runs pending events and main-queue blocks.
void settle();
// One untimed round of each side, then `rounds` rounds alternating which side goes first.
void alternate(int rounds, const std::function<void(bool timed)>& ours,
               const std::function<void(bool timed)>& baseline);
double median(std::vector<double> values);
// "ratio NAME VALUE" (ours / baseline, medians) and a comment line with both medians.
void printRatio(const char* name, const std::vector<double>& ours,
                const std::vector<double>& baseline);
