#include "LockOrder.h"

#include "ApiError.h"
#include "ServerState.h"

#include <cstdint>

namespace qx::server {

namespace {

constexpr const char* kLockTimeKey = "privacy_at";
constexpr const char* kOlderLockMessage = "该便签的私密设置已在其他设备上更改，请同步后再试";

// A lock is on or not: a client sends "off" for a lock the note holds empty.
bool on(const nlohmann::json* value) {
    return value && value->is_string() && *value == "on";
}

} // namespace

void requireLockNotOlder(const Record& note, nlohmann::json& fields) {
    const auto sent = fields.find(kLockTimeKey);
    if (sent == fields.end() || !sent->is_number_integer()) return;
    const auto kept = note.body.find(kLockTimeKey);
    const std::int64_t held =
        kept != note.body.end() && kept->is_number_integer() ? kept->get<std::int64_t>() : 0;
    if (sent->get<std::int64_t>() >= held) return;
    const auto lock = fields.find("privacy");
    const auto heldLock = note.body.find("privacy");
    const bool same = on(lock == fields.end() ? nullptr : &*lock) ==
                      on(heldLock == note.body.end() ? nullptr : &*heldLock);
    if (!same) throw ApiError(codes::updateConflict, kOlderLockMessage);
    fields[kLockTimeKey] = held;
}

} // namespace qx::server
