#pragma once
#include "sync/QXServerAddress.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// The server's stamps of the writes it acknowledged in this run, per record of one class.
//
// A pull's reply is the server's state when it read it. An update of this device acknowledged
// after that read but before the reply is merged leaves the local row clean, so the merge would
// take the reply's older copy over the text the user typed (and the screen would show it until
// the next pull). Server stamps of one record only grow, so a pulled copy stamped before an
// acknowledged write is older than what the server holds: the merge leaves the row alone, and
// the next pull (whose watermark stays below the acknowledged stamp) brings the server's copy.
// Only server stamps are compared (a local row's update_at may come from this device's clock),
// and only those of the same server and the same user's table.
template <class Record> class QXAcknowledgedStamps {
public:
    static void acknowledged(const Record& record, std::int64_t stamp) {
        const std::string key = keyOf(record);
        const std::string server = QXServerAddress::NotesServerBaseURL();
        std::lock_guard lock(mutex());
        Acknowledged& kept = stamps()[key];
        if (kept.server != server) kept = Acknowledged{server, stamp};
        kept.stamp = std::max(kept.stamp, stamp);
    }

    // True when the server acknowledged a write of the record stamped after the copy.
    static bool supersedes(const Record& copy) {
        const std::string key = keyOf(copy);
        Acknowledged kept;
        {
            std::lock_guard lock(mutex());
            const auto found = stamps().find(key);
            if (found == stamps().end() || found->second.stamp <= copy.update_at) return false;
            kept = found->second;
        }
        // The address is read only for a record acknowledged before (it costs a file read).
        return kept.server == QXServerAddress::NotesServerBaseURL();
    }

private:
    struct Acknowledged {
        std::string server;
        std::int64_t stamp = 0;
    };
    static std::string keyOf(const Record& record) {
        std::string key = Record::getTableName() + '\n' + record.note_id;
        if constexpr (requires { record.chunk_id; }) key += '\n' + record.chunk_id;
        return key;
    }
    static std::mutex& mutex() {
        static std::mutex instance;
        return instance;
    }
    static std::map<std::string, Acknowledged>& stamps() {
        static std::map<std::string, Acknowledged> instance;
        return instance;
    }
};
