#pragma once
#include "sync/QXNoteBase.h"
#include "sync/QXRecordStore.h"

#include <cstdint>
#include <memory>

// A record's changes, counted on its row (`change_count` of notes, items and folders): the one
// way an answer tells whether the change it carried is still the newest one stored.
//
// - Every change of a record this device stores takes the next count, in the write that stores
//   it (store, storeNew, next): a save, a lock, a pin, a delete mark, a rename. The count is
//   never lowered and moves with the row when a create re-keys it.
// - A request carries the count of the row it sent (read in the transaction that stored or read
//   that row). Its answer writes only what the server decided (ids, stamps) onto the row read in
//   its own transaction, and clears the pending flags only when that row's count is still the
//   one it sent (settles), whatever the bodies look like: a text typed back to an earlier one
//   is a change too, and stays pending until its own answer.
// - No failure writes anything: the row was stored pending before its request left.
// - A note's change takes the version it started from (QXNoteBase::take), in the same write.
class QXChangeCount {
public:
    // Stores `record` as a change of the row found `byKey` (an update: a row that is gone stays
    // gone, false): pending (isUpdate, unless the record is still local) under the next count.
    // Only the row's count and flags are read (a long note's body is not). Inside the caller's
    // transaction when it runs in one.
    template <class Record> static bool store(Record& record, const DBWhere& byKey) {
        return QXRecordStore::inTransaction([&] {
            auto stored = storedState<Record>(byKey);
            if (!stored || !takenIn(*stored)) return false;
            if constexpr (requires { record.base_body; }) QXNoteBase::take(record, byKey);
            if (!record.isLocal) record.isUpdate = 1;
            record.change_count = next(stored->change_count);
            return record.updateToDB();
        });
    }

    // As store, unless the row already holds exactly `record`, pending: it keeps its count and
    // is not written (a push sends rows as they are stored; writing each again would cost a
    // commit for nothing, and a screen that stored the change already called this after it).
    template <class Record> static bool storeIfChanged(Record& record, const DBWhere& byKey) {
        return QXRecordStore::inTransaction([&] {
            auto stored = Record::searchSingleWithWhere(byKey);
            if (!stored || !takenIn(*stored)) return false;
            if constexpr (requires { record.base_body; }) QXNoteBase::take(record, stored.get());
            if (!record.isLocal) record.isUpdate = 1;
            record.change_count = stored->change_count;
            if (isPending(*stored) && stored->kv_JSONObject() == record.kv_JSONObject())
                return true;
            record.change_count = next(stored->change_count);
            return record.updateToDB();
        });
    }

    // The first row of a record made here (or a row written whole by a change that replaces
    // it): stored with `record`'s count moved on past the stored row's, when there is one.
    template <class Record> static bool storeNew(Record& record, const DBWhere& byKey) {
        return QXRecordStore::inTransaction([&] {
            auto stored = Record::searchSingleWithWhere(byKey);
            if (stored && !takenIn(*stored)) return false;
            record.change_count = next(stored ? std::max(stored->change_count, record.change_count)
                                              : record.change_count);
            return record.saveToDB();
        });
    }

    static std::int64_t next(std::int64_t count) { return count + 1; }

    // Whether the answer of a request that carried `sent` settles the stored row: no change was
    // stored since it left.
    template <class Record> static bool settles(const Record& stored, std::int64_t sent) {
        return stored.change_count == sent;
    }

    // A row written from a server copy (a pull, a repeated create's answer) keeps the count of
    // the row it replaces, so that a request of that row still out can never meet its own
    // count again.
    template <class Record> static void carry(Record& replacement, const Record& replaced) {
        replacement.change_count = std::max(replacement.change_count, replaced.change_count);
    }

    // The server refused the change counted `sent` for good, in words: the row keeps it, still
    // pending (what the user made stays where they find it), and the push leaves the row alone
    // until a newer change is stored (the user changing it again sends it again). False, with
    // nothing written, when the row is gone or holds a newer change (that one is sent as usual),
    // or when that change was refused already.
    template <class Record> static bool refused(const DBWhere& byKey, std::int64_t sent) {
        bool marked = false;
        QXRecordStore::inTransaction([&] {
            auto stored = Record::searchSingleWithWhere(byKey);
            // Refused already (a push of the same change waited behind it): shown once.
            if (!stored || !settles(*stored, sent) || isRefused(*stored)) return true;
            // A row from before the count holds 0, which marks no refusal.
            if (stored->change_count == 0) stored->change_count = next(0);
            stored->refused_count = stored->change_count;
            marked = stored->updateToDB();
            return marked;
        });
        return marked;
    }
    template <class Record> static bool isRefused(const Record& row) {
        return row.refused_count != 0 && row.refused_count == row.change_count;
    }
    // Whether the change counted `sent` was refused for good since its request was queued (a
    // push of it waited behind the save the server refused): it is not sent again.
    template <class Record> static bool refusedSince(const DBWhere& byKey, std::int64_t sent) {
        auto stored = Record::searchSingleWithWhere(byKey);
        return stored && settles(*stored, sent) && isRefused(*stored);
    }
    // The condition of the rows a push may send: none whose change was refused for good.
    static constexpr const char* kSendable = "(refused_count = 0 or refused_count <> change_count)";

private:
    // The stored row's count and flags only.
    template <class Record> static std::shared_ptr<Record> storedState(const DBWhere& byKey) {
        const qx::Array columns{qx::Value("isLocal"), qx::Value("isUpdate"), qx::Value("delete_at"),
                                qx::Value("change_count")};
        qx::Array found = Record::searchColumn(qx::Value(columns), byKey, {}, 0, 1);
        if (found.empty() || !found.front().isObject()) return nullptr;
        return std::dynamic_pointer_cast<Record>(*found.front().object());
    }

    // A local row no count was ever stored on is an earlier build's, whose create may have
    // reached the server unheard: before this build counts a change of it, it is taken in as
    // such (QXOutbox::adoptUnheardCreates), with every other row of its kind.
    template <class Record> static bool takenIn(const Record& stored) {
        return !stored.isLocal || stored.change_count != 0 || QXOutbox::adoptUnheardCreates();
    }

    template <class Record> static bool isPending(const Record& row) {
        if constexpr (requires { row.delete_at; })
            return row.isLocal || row.isUpdate || row.delete_at != 0;
        else
            return row.isLocal || row.isUpdate;
    }
};
