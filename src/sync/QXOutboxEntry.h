#pragma once
#include "model/QXOutboxModel.h"
#include "storage/orm/DBWhere.h"

#include <string>

// The outbox's own helpers, shared by the files of QXOutbox: the keys of its entries, and the
// writing of one. Not for other callers.
namespace QXOutboxEntry {

inline std::string key(const char* op, const char* kind, const std::string& family,
                       const std::string& id) {
    return std::string(op) + '/' + kind + '/' + family + '/' + id;
}

inline DBWhere byKey(const std::string& key) {
    return DBWhere("op_key = ?", {qx::Value(key)});
}

// Entries of a kind and family whose record has the id `id` here now.
inline DBWhere byRecord(const char* kind, const std::string& family, const std::string& id,
                        const std::string& ops) {
    return DBWhere("kind = ? and family = ? and op in (" + ops +
                       ") and (server_id = ? or (server_id = '' and origin_id = ?))",
                   {qx::Value(kind), qx::Value(family), qx::Value(id), qx::Value(id)});
}

// Writes the entry (with its payload, in the same write); one is kept once however often it is
// asked for.
bool record(const std::string& key, const char* kind, const std::string& family,
            const std::string& originId, const std::string& parentId, const char* op,
            const std::string& serverId = {}, const std::string& payload = {});

} // namespace QXOutboxEntry
