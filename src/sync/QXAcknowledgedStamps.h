#pragma once
#include "platform/foundation/Value.h"
#include "sync/QXOutbox.h"
#include "sync/QXRecordKey.h"
#include "sync/QXServerAddress.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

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
//
// Acknowledgments are numbered in the outbox's order (QXOutbox::stepTaken), with the sends
// that leave: a reply asked for before an acknowledgment (the full download) knows nothing of
// that write, and keeps the row it made (acknowledgedAfter).
template <class Record> class QXAcknowledgedStamps {
public:
    static void acknowledged(const Record& record, std::int64_t stamp) {
        const std::string server = QXServerAddress::NotesServerBaseURL();
        std::lock_guard lock(mutex());
        Acknowledged& kept = entry(QXRecordKey(record), server);
        kept.stamp = std::max(kept.stamp, stamp);
        kept.order = QXOutbox::stepTaken();
    }

    // The same for a write of one field of a note (Record: a note class; a lock, a pin)
    // answered with the note's stamp ("update_at"): a pulled copy read before it is older than
    // the field the user set. An answer that carries no stamp records nothing.
    static void acknowledgedOf(const std::string& noteId, const qx::Value& reply) {
        const qx::Value& stamp = reply["update_at"];
        if (!stamp.number()) return;
        Record record;
        record.note_id = noteId;
        acknowledged(record, stamp.number()->int64Value());
    }

    // The records of this class a write of which the server acknowledged after `order`
    // (QXOutbox::askedNow() taken before), as their QXRecordKey.
    static std::vector<std::string> acknowledgedAfter(std::uint64_t order) {
        const std::string server = QXServerAddress::NotesServerBaseURL();
        std::vector<std::string> keys;
        std::lock_guard lock(mutex());
        for (const auto& [key, kept] : stamps())
            if (kept.order > order && kept.server == server) keys.push_back(key);
        return keys;
    }

    // True when the server acknowledged a write of the record stamped after the copy.
    static bool supersedes(const Record& copy) {
        const std::string key = QXRecordKey(copy);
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
        std::uint64_t order = 0; // of the last acknowledgment (QXOutbox::stepTaken)
    };
    // The record's entry for this server (another server's is dropped). Under the lock.
    static Acknowledged& entry(const std::string& key, const std::string& server) {
        Acknowledged& kept = stamps()[key];
        if (kept.server != server) kept = Acknowledged{server, 0, 0};
        return kept;
    }
    // Never destroyed: a reply may reach them while the program exits.
    static std::mutex& mutex() {
        static std::mutex& instance = *new std::mutex;
        return instance;
    }
    static std::map<std::string, Acknowledged>& stamps() {
        static auto& instance = *new std::map<std::string, Acknowledged>;
        return instance;
    }
};
