#pragma once
// The last whole-item update of each to-do or timeline item, and the last body write of each
// note (a full update, or a title, text or theme of its own; never a lock, a pin or a team
// change: a device that has not pulled their stamps is not refused for them, and a lock this
// device set never refuses its own body): the precondition of the item update and of the
// note's full update, which refuses the same way (the client then fetches the note and merges
// both sides' changes by field, and sends the merge from the version it fetched). An update may
// carry "base_update_at", the server stamp of the version it was edited from; when another device's
// whole-item update was stamped after it, the update would erase that one's text, and it is refused
// with "UpdateConflict" (the client then fetches the item and keeps its own version as a new item
// beside it). A delete may carry the same key in its query and is refused the same way: it would
// erase that text unseen.
//
// Only whole-item updates (and seeded records, written as another client would) count. A
// create is older than any version a client can start from; a pin, a done flag, a next
// occurrence, a re-sort or a team restamp changes no text, and counting them would refuse the
// next text edit of a device that has not pulled their stamps yet. The last update made by the
// asking device itself does not refuse it either: two saves of one device in flight at once
// both start from the version before the first, and the second is written on top of the first.
// An item with no entry has had no whole-item update: every update of it passes.
//
// Only a write that changes what it writes counts: an update holding the text, the reminder (or
// a note's title, text and theme) as the server holds them erases nothing, whatever else it
// carries. A device that ticks an item sends it whole with the text it last pulled; counting
// that would refuse the next save of the device that wrote the text, whose own earlier save may
// be what the server holds (its answer lost), and make that device keep its own text twice.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qx::server {

class ServerState;
struct Record;

struct WholeUpdate {
    std::int64_t stamp = 0;
    std::string deviceId; // empty: unknown (a seeded record)
};

std::optional<WholeUpdate> lastWholeUpdate(ServerState& state, const Record& item);
// Records the item's stamp as its last whole-item update, made by the device.
void recordWholeUpdate(ServerState& state, const Record& item, const std::string& deviceId);
// Whether writing `fields` over the held record changes one of the keys that `written` names.
// A key the record does not hold reads as empty, "off" or 0.
bool changesWriting(const Record& held, const nlohmann::json& fields,
                    bool (*written)(const std::string& key));
// The keys of an item a person writes: all but its done flag, pin, order and who made it.
bool writtenInItem(const std::string& key);
// True when an update of the device edited from `base` would erase another device's text.
bool isStale(ServerState& state, const Record& item, std::int64_t base,
             const std::string& deviceId);

} // namespace qx::server
