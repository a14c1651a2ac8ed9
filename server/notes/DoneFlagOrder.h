#pragma once
// The order of a to-do item's done flag changes: the precondition of the item update and of
// the done flag request. A client may send "done_change_at", when the user changed the flag
// (its device's clock, microseconds). The item keeps the time of its flag's last change in its
// body, and a request whose time is older refuses with "UpdateConflict" when its flag (done,
// closed, done_at, doer_id) differs from the held one: it would write an earlier decision over
// a later one made elsewhere (the client then fetches the item and takes its flag). An older
// request holding the same flag is written, and the later time stays. A request without the
// key writes as before the key existed, and leaves the time as held.
#include <nlohmann/json.hpp>

namespace qx::server {

struct Record;

// `fields`: what the request writes (taken from its body). Throws the refusal; otherwise
// leaves in `fields` the time the item keeps.
void requireFlagNotOlder(const Record& item, nlohmann::json& fields);

} // namespace qx::server
