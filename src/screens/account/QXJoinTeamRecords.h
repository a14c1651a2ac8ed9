#pragma once
#include "platform/foundation/Value.h"

// Stores the note of a joined team from the join reply: "team_type" names the kind, "note" is
// the note and "chunks" its items (to-do and timeline notes). One transaction; a row with
// unpushed local work (isLocal or isUpdate) is kept as it is, as a pull keeps it; a note or an
// item without its id is not stored. False when the reply carries no usable note of a known
// kind (nothing is then stored) or a write fails.
class QXJoinTeamRecords {
public:
    static bool store(const qx::Value& reply);
    // Whether the kind ("team_type") is one this program stores.
    static bool isKnownKind(const std::string& type);
};
