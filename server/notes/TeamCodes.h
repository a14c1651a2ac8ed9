#pragma once
#include <string>

namespace qx::server {

class ServerState;

// An invitation code no team holds yet (8 digits).
std::string freshTeamCode(ServerState& state);

} // namespace qx::server
