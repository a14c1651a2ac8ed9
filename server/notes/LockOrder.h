#pragma once
// The order of a note's lock and pin changes: the precondition of the lock and pin requests. A
// client may send when the user made the change (its device's clock, microseconds): "privacy_at"
// with a lock, "top_set_at" with a pin ("top_at" is the pin's own time, its place among pinned
// notes, and 0 once unpinned). The note keeps the time of the field's last change in its body,
// and a request whose time is older refuses with "UpdateConflict" when its value differs from
// the held one: it would write an earlier decision over a later one made elsewhere (the client
// then takes the held value). An older request holding the same value is written, and the later
// time stays. A request without the key writes as before the key existed, and leaves the time
// as held.
#include <nlohmann/json.hpp>

#include <string>

namespace qx::server {

struct Record;

// `field`: "privacy" or "top"; `fields`: what the request writes (the field, perhaps its time).
// Throws the refusal; otherwise leaves in `fields` the time the note keeps.
void requireChangeNotOlder(const Record& note, const std::string& field, nlohmann::json& fields);

} // namespace qx::server
