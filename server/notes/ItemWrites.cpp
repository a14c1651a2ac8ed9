/*
 * Decides whether an update would erase text that another device wrote, from one stored stamp and
 * device id per item. isStale reads that entry through lastWholeUpdate and compares it with the
 * version the sender started from; recordWholeUpdate replaces it. changesWriting, given a key
 * filter such as writtenInItem, tells whether a write changes anything that filter counts. Nothing
 * is kept in memory: the state is in the item_writes table.
 */
#include "ItemWrites.h"

#include "ServerState.h"

#include <set>

namespace qx::server {

std::optional<WholeUpdate> lastWholeUpdate(ServerState& state, const Record& item) {
    const std::vector<SqlValue> key = {item.kind, item.owner, item.id};
    auto stamp = state.db().queryInteger(
        "SELECT written_at FROM item_writes WHERE kind=? AND user_id=? AND id=?", key);
    // No row means no counted write, which callers must tell apart from a row whose stamp is 0.
    if (!stamp) return std::nullopt;
    auto device = state.db().queryText(
        "SELECT device_id FROM item_writes WHERE kind=? AND user_id=? AND id=?", key);
    return WholeUpdate{*stamp, device.value_or("")};
}

// Stores item.updateAt as it stands, so the record must already carry the stamp of this write. The
// row is keyed by the item's owner, not by the user who made the update.
void recordWholeUpdate(ServerState& state, const Record& item, const std::string& deviceId) {
    state.db().run("INSERT OR REPLACE INTO item_writes(kind, user_id, id, written_at, device_id)"
                   " VALUES(?, ?, ?, ?, ?)",
                   {item.kind, item.owner, item.id, item.updateAt, deviceId});
}

bool isStale(ServerState& state, const Record& item, std::int64_t base,
             const std::string& deviceId) {
    const auto last = lastWholeUpdate(state, item);
    // With base 100, a last stamp of 100 passes; a stamp of 120 goes on to the device check.
    if (!last || last->stamp <= base) return false;
    return last->deviceId.empty() || last->deviceId != deviceId;
}

namespace {

// Only these forms count as empty: null, false, 0.0 and an empty array sent for a missing key are
// taken as a change.
bool heldAsEmpty(const nlohmann::json& sent) {
    return (sent.is_string() && (sent == "" || sent == "off")) ||
           (sent.is_number_integer() && sent.get<std::int64_t>() == 0);
}

} // namespace

// Only the keys sent are compared; one the record holds and the request omits is no change.
bool changesWriting(const Record& held, const nlohmann::json& fields,
                    bool (*written)(const std::string& key)) {
    for (const auto& [key, sent] : fields.items()) {
        if (!written(key)) continue;
        const auto at = held.body.find(key);
        // The empty forms are equal only for a key the record lacks: "off" sent for a missing key
        // is no change, while "off" sent over a held "" is one.
        if (at == held.body.end() ? !heldAsEmpty(sent) : *at != sent) return true;
    }
    return false;
}

// The set lists the exceptions, so a key not named here, a newly added one included, counts as
// written.
bool writtenInItem(const std::string& key) {
    static const std::set<std::string> kNotWritten = {"top",
                                                      "top_at",
                                                      "sort",
                                                      "done",
                                                      "closed",
                                                      "done_at",
                                                      "done_change_at",
                                                      "doer_id",
                                                      "doer_nickname",
                                                      "doer_username",
                                                      "create_at",
                                                      "creater_id",
                                                      "creater_nickname",
                                                      "creater_username"};
    return kNotWritten.count(key) == 0;
}

} // namespace qx::server
