#pragma once
// The stamp of the last whole-item update of each to-do or timeline item: the precondition of
// the item update. An update may carry "base_update_at", the server stamp of the version it was
// edited from; when another whole-item update was stamped after it, the update would erase
// that one's text, and it is refused with "UpdateConflict" (the client then fetches the item
// and keeps its own version as a new item beside it).
//
// Only whole-item updates (and seeded records, written as another client would) count. A
// create is older than any version a client can start from; a pin, a done flag, a next
// occurrence, a re-sort or a team restamp changes no text, and counting them would refuse the
// next text edit of a device that has not pulled their stamps yet. An item with no entry has
// had no whole-item update: every update of it passes.
#include <cstdint>

namespace qx::server {

class ServerState;
struct Record;

// 0 when the item has had no whole-item update.
std::int64_t lastWholeUpdate(ServerState& state, const Record& item);
// Records the item's stamp as its last whole-item update.
void recordWholeUpdate(ServerState& state, const Record& item);

} // namespace qx::server
