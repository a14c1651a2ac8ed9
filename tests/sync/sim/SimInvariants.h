#pragma once
#include "SimHolding.h"
#include "SimModel.h"

#include <string>
#include <vector>

namespace qx::sim {

// The end state of a run against what the user did. Each problem is one line starting with
// its cause: "diverged", "pending", "lost", "deleted-live", "restored-gone", "privacy",
// "done", "folder".
std::vector<std::string>
checkInvariants(const SimModel& model, const SimHolding& server,
                const std::vector<std::pair<std::string, SimClientState>>& clients);

} // namespace qx::sim
