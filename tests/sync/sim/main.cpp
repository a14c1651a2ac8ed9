// qx_sync_sim: the seeded simulation of the request layer. Two clients of one account (driver
// processes) against the notes server in this process: random user actions on records the
// clients mostly hold (notes, items, folders: creates, saves, a save typed back to the text of
// one still held, locks, checks, deletes and restores, moves in and out of folders, folder
// renames, disbands and deletes), interleaved with the server's faults (replies dropped after
// the server committed, 503, refusals in words, replies held while the same or the other client
// acts; pulls and the folder tree dropped, refused or held, the full download dropped or
// refused), client kills
// (between steps, with a request held, right after the answers) and refreshes. After the faults
// end and two refreshes of each client, the end state is checked record by record against what
// the user did (SimInvariants.h names every comparison and allowance).
//
//   qx_sync_sim [--seed N | --seeds COUNT [--first N]] [--steps K] [--trace]
//
// QX_SIM_SEED=N in the environment runs that one seed (as --seed); QX_SIM_DUMP=1 adds what each
// side holds before every step to the trace. A failing seed prints itself, its trace and the
// differences; the run exits 1 when any seed failed, 2 on bad usage.
// --trace prints the trace of passing seeds too (a replay prints the same trace).
#include "SimRun.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

int usage(const std::string& problem) {
    std::cerr << "qx_sync_sim: " << problem << "\n"
              << "usage: qx_sync_sim [--seed N | --seeds COUNT [--first N]] [--steps K] "
                 "[--trace] [--keep]\n";
    return 2;
}

bool number(const char* text, std::uint64_t& out) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno || !end || *end || end == text) return false;
    out = value;
    return true;
}

std::string freshDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qx-sim-XXXXXX";
    if (!mkdtemp(pattern.data())) return {};
    return pattern;
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t first = 1, count = 1, steps = 24;
    bool printTrace = false;
    bool keepFailed = false; // a failing seed's folder (both clients' databases) stays
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::uint64_t* target = arg == "--seed" || arg == "--first" ? &first
                                : arg == "--seeds"                  ? &count
                                : arg == "--steps"                  ? &steps
                                                                    : nullptr;
        if (arg == "--trace") {
            printTrace = true;
            continue;
        }
        if (arg == "--keep") {
            keepFailed = true;
            continue;
        }
        if (!target) return usage("unknown option " + arg);
        if (i + 1 >= argc || !number(argv[++i], *target)) return usage(arg + " needs a number");
        if (arg == "--seed") count = 1;
    }
    if (const char* seed = std::getenv("QX_SIM_SEED"); seed && *seed) {
        if (!number(seed, first)) return usage("QX_SIM_SEED needs a number");
        count = 1;
    }
    if (count == 1) printTrace = true;

    const auto start = std::chrono::steady_clock::now();
    std::uint64_t failed = 0;
    for (std::uint64_t seed = first; seed < first + count; ++seed) {
        qx::sim::SimOptions options;
        options.seed = seed;
        options.steps = static_cast<int>(steps);
        options.directory = freshDirectory();
        if (options.directory.empty()) return usage("no temporary folder");
        const auto outcome = qx::sim::runSimulation(options);
        std::error_code ignored;
        if (outcome.passed || !keepFailed) std::filesystem::remove_all(options.directory, ignored);
        if (!outcome.passed) ++failed;
        std::cout << (outcome.passed ? "pass" : "FAIL") << " seed " << seed << " ("
                  << outcome.seconds << " s)\n";
        if (!outcome.passed || printTrace)
            for (const auto& line : outcome.trace)
                std::cout << "  " << line << "\n";
        for (const auto& problem : outcome.problems)
            std::cout << "  problem: " << problem << "\n";
        if (!outcome.passed)
            std::cout << "  replay: qx_sync_sim --seed " << seed << " --steps " << steps << "\n";
        if (!outcome.passed && keepFailed) std::cout << "  kept: " << options.directory << "\n";
        std::cout.flush();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "simulation: " << count << " seeds, " << failed << " failed, " << seconds << " s, "
              << seconds / static_cast<double>(count) << " s a seed\n";
    return failed ? 1 : 0;
}
