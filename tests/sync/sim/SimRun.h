#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qx::sim {

struct SimOptions {
    std::uint64_t seed = 1;
    // User actions, refreshes and restarts before the faults end.
    int steps = 24;
    // A fresh folder for the run's clients (removed by the caller).
    std::string directory;
};

struct SimOutcome {
    bool passed = false;
    // One line per step: what was done, the fault armed, and what the client printed.
    std::vector<std::string> trace;
    // Why the run failed, one line each (SimInvariants' causes; "stuck" when a client did
    // not answer).
    std::vector<std::string> problems;
    double seconds = 0;
};

// One seeded run: a notes server in this process (in memory, with its fault hooks) and two
// clients of one account, each a driver process of its own; random user actions with faults
// between them; the faults end, every client refreshes twice, and the end state is checked
// against what the user did (checkInvariants). The seed decides every choice and every fault.
SimOutcome runSimulation(const SimOptions& options);

} // namespace qx::sim
