#pragma once
// What the note and team endpoints share about teams.
#include <string>

namespace qx::server {

class ServerState;
struct Record;

// An invitation code no team holds yet (8 digits).
std::string freshTeamCode(ServerState& state);

// A user who no longer sees a team's note (they left, or the team ended) gets tombstones of
// the note and its items of their own, so their next pull removes their copies.
void leaveTombstones(ServerState& state, const Record& note, const std::string& userId);
// Drops such tombstones when the user sees the note again (joining anew).
void clearTombstones(ServerState& state, const Record& note, const std::string& userId);

} // namespace qx::server
