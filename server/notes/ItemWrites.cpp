#include "ItemWrites.h"

#include "ServerState.h"

namespace qx::server {

std::optional<WholeUpdate> lastWholeUpdate(ServerState& state, const Record& item) {
    const std::vector<SqlValue> key = {item.kind, item.owner, item.id};
    auto stamp = state.db().queryInteger(
        "SELECT written_at FROM item_writes WHERE kind=? AND user_id=? AND id=?", key);
    if (!stamp) return std::nullopt;
    auto device = state.db().queryText(
        "SELECT device_id FROM item_writes WHERE kind=? AND user_id=? AND id=?", key);
    return WholeUpdate{*stamp, device.value_or("")};
}

void recordWholeUpdate(ServerState& state, const Record& item, const std::string& deviceId) {
    state.db().run("INSERT OR REPLACE INTO item_writes(kind, user_id, id, written_at, device_id)"
                   " VALUES(?, ?, ?, ?, ?)",
                   {item.kind, item.owner, item.id, item.updateAt, deviceId});
}

bool isStale(ServerState& state, const Record& item, std::int64_t base,
             const std::string& deviceId) {
    const auto last = lastWholeUpdate(state, item);
    if (!last || last->stamp <= base) return false;
    return last->deviceId.empty() || last->deviceId != deviceId;
}

} // namespace qx::server
