#pragma once
#include "BenchHome.h"
#include "NotesServer.h"
#include "ShellBenchContext.h"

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

// benchFail, BenchClock, secondsBetween and alternateRounds are the shell figures' own
// (ShellBenchContext.h); benchFail is defined here for this program.
// Pumps the Qt loop (and the main queue) until the predicate holds; ends the program after a
// minute.
void pumpUntil(const std::function<bool()>& predicate, const char* what);
// Runs pending events and main-queue blocks.
void settle();
using qx::bench::median;
// "ratio NAME VALUE" (ours / baseline, medians) and a comment line with both medians.
void printRatio(const char* name, const std::vector<double>& ours,
                const std::vector<double>& baseline);
