#include "ItemWrites.h"

#include "ServerState.h"

namespace qx::server {

std::int64_t lastWholeUpdate(ServerState& state, const Record& item) {
    return state.db()
        .queryInteger("SELECT written_at FROM item_writes WHERE kind=? AND user_id=? AND id=?",
                      {item.kind, item.owner, item.id})
        .value_or(0);
}

void recordWholeUpdate(ServerState& state, const Record& item) {
    state.db().run(
        "INSERT OR REPLACE INTO item_writes(kind, user_id, id, written_at) VALUES(?, ?, ?, ?)",
        {item.kind, item.owner, item.id, item.updateAt});
}

} // namespace qx::server
