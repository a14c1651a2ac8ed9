/*
 * Orders lock and pin changes by the time the user made them. The request's time is compared with
 * the one in the note's body, and the call returns, corrects the request's fields or throws. It
 * stores nothing itself.
 */
#include "LockOrder.h"

#include "ApiError.h"
#include "ServerState.h"

#include <cstdint>

namespace qx::server {

namespace {

constexpr const char* kOlderLockMessage = "该便签的私密设置已在其他设备上更改，请同步后再试";
constexpr const char* kOlderPinMessage = "该便签的置顶设置已在其他设备上更改，请同步后再试";

// A lock or pin is on or not: a client sends "off" for one the note holds empty.
bool on(const nlohmann::json* value) {
    return value && value->is_string() && *value == "on";
}

} // namespace

// Every field other than "privacy" is treated as the pin.
void requireChangeNotOlder(const Record& note, const std::string& field, nlohmann::json& fields) {
    const bool lock = field == "privacy";
    const char* timeKey = lock ? "privacy_at" : "top_set_at";
    const auto sent = fields.find(timeKey);
    if (sent == fields.end() || !sent->is_number_integer()) return;
    const auto kept = note.body.find(timeKey);
    const std::int64_t held =
        kept != note.body.end() && kept->is_number_integer() ? kept->get<std::int64_t>() : 0;
    if (sent->get<std::int64_t>() >= held) return;
    const auto value = fields.find(field);
    const auto heldValue = note.body.find(field);
    const bool same = on(value == fields.end() ? nullptr : &*value) ==
                      on(heldValue == note.body.end() ? nullptr : &*heldValue);
    if (!same) throw ApiError(codes::updateConflict, lock ? kOlderLockMessage : kOlderPinMessage);
    // With 200 and "on" held, 150 with "off" throws, while 150 with "on" is written with its time
    // raised to 200.
    fields[timeKey] = held;
}

} // namespace qx::server
