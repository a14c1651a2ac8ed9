/*
 * Decides whether an update may touch an item's done flag by comparing the request's flag time
 * with the one stored in the item's body. A request without a time, or with one at least as late,
 * passes untouched. An earlier one is compared field by field: a difference throws, agreement lets
 * it through with the held time put back.
 */
#include "DoneFlagOrder.h"

#include "ApiError.h"
#include "ServerState.h"

#include <cstdint>
#include <string>
#include <utility>

namespace qx::server {

namespace {

constexpr const char* kFlagTimeKey = "done_change_at";
constexpr const char* kOlderFlagMessage = "该事项的完成状态已在其他设备上更改，请同步后再试";

enum class FlagType { Switch, Integer, Text };

// A switch is on or not: a client sends "off" for a switch the item holds empty.
bool same(FlagType type, const nlohmann::json& sent, const nlohmann::json* held) {
    switch (type) {
    case FlagType::Switch:
        // Both sides are reduced to "is it on", so a missing key, an empty text and "off" all
        // agree.
        return (sent == "on") == (held && *held == "on");
    case FlagType::Integer:
        return held ? sent == *held : sent == 0;
    case FlagType::Text:
        return held ? sent == *held : sent == "";
    }
    return false;
}

// The flag and what it carries, as the request sends them against the item as held.
bool sameFlag(const nlohmann::json& held, const nlohmann::json& fields) {
    static const std::pair<const char*, FlagType> flag[] = {{"done", FlagType::Switch},
                                                            {"closed", FlagType::Switch},
                                                            {"done_at", FlagType::Integer},
                                                            {"doer_id", FlagType::Text}};
    for (const auto& [key, type] : flag) {
        const auto sent = fields.find(key);
        // Keys the request leaves out are not compared: one sending only "done" can agree while
        // the held "doer_id" is anything.
        if (sent == fields.end()) continue;
        const auto kept = held.find(key);
        if (!same(type, *sent, kept == held.end() ? nullptr : &*kept)) return false;
    }
    return true;
}

} // namespace

void requireFlagNotOlder(const Record& item, nlohmann::json& fields) {
    const auto sent = fields.find(kFlagTimeKey);
    if (sent == fields.end()) return;
    const auto kept = item.body.find(kFlagTimeKey);
    // A missing or non-integer held time counts as 0.
    const std::int64_t held =
        kept != item.body.end() && kept->is_number_integer() ? kept->get<std::int64_t>() : 0;
    if (sent->get<std::int64_t>() >= held) return;
    if (!sameFlag(item.body, fields)) throw ApiError(codes::updateConflict, kOlderFlagMessage);
    // With 200 held and 150 sent, the write carries 200.
    fields[kFlagTimeKey] = held;
}

} // namespace qx::server
