#pragma once
// The order of a note's lock changes: the precondition of the lock request. A client may send
// "privacy_at", when the user set the lock (its device's clock, microseconds). The note keeps
// the time of its lock's last change in its body, and a request whose time is older refuses
// with "UpdateConflict" when its lock differs from the held one: it would write an earlier
// decision over a later one made elsewhere (the client then takes the held lock). An older
// request holding the same lock is written, and the later time stays. A request without the
// key writes as before the key existed, and leaves the time as held.
#include <nlohmann/json.hpp>

namespace qx::server {

struct Record;

// `fields`: what the request writes ("privacy", perhaps "privacy_at"). Throws the refusal;
// otherwise leaves in `fields` the time the note keeps.
void requireLockNotOlder(const Record& note, nlohmann::json& fields);

} // namespace qx::server
