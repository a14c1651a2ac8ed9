#pragma once
#include "model/QXDate.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTodoChunksModel.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/Encoding.h"
#include "sync/QXBaseOfChange.h"
#include "sync/QXChangeCount.h"
#include "sync/QXDoneFlagOrder.h"
#include "sync/QXTemporaryId.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>

// Two devices changing one to-do or timeline item while apart. The server keeps the last write
// of an item, and an item update sends the whole item, so the later push would erase the
// earlier device's text without a trace. Each side's change is judged by the group of fields it
// changed: the writing (text and reminder) or the rest (the done flag, a pin, a date). A server
// copy newer than the version a pending local change started from:
// - where only one side changed the writing, or both wrote the same, meets the change in one
//   item: the row takes the copy's writing when its own change left the writing alone, keeps
//   its own otherwise, and starts from the copy (its update is not refused as stale, and sends
//   what it changed of the rest). A done flag changed on both sides goes by QXDoneFlagOrder.
// - where both sides changed the writing, both stay: the item takes the server's version, and
//   the local version becomes a new item of the same note right after it (a conflict copy,
//   created by the next push). Every device then shows both. Only the server tells whether such
//   a copy is another device's write or this device's own whose answer was held or lost: it
//   writes an item's updates in the order they arrive, and refuses one as stale only when
//   another device wrote the item after the version the update started from. So a pull leaves
//   such a row as it is, and its update decides: accepted, the copy was this device's own, and
//   the later text stands, however many saves were queued; refused as stale, the copy that the
//   refusal fetches holds another device's writing, and the conflict copy is made then. A row
//   whose change the server refused for good is not sent again: its copy is made at the pull,
//   unless the copy holds a writing this device sent and never heard answered
//   (unheard_writings, stored before the request leaves): that is its own write, and the row
//   starts from it.
//
// The version a change started from is the row's update_at (kept until the server acknowledges
// the change, which gives it the server's stamp) with the digest of that version's writing
// (base_writing; where it is unknown, each side is taken to have changed the writing). Runs
// inside the caller's transaction.
class QXItemConflictCopy {
public:
    // How a pending row meets a server copy of the item.
    enum class Meeting {
        StartFrom, // nothing is lost: the row keeps its change, starting from the copy
        Leave,     // both changed the writing, and the row's update is to tell whose the copy is
        Copy,      // both changed the writing: the local version becomes a new item
    };
    // `refused`: the copy was fetched because the server refused the row's update
    // ("UpdateConflict"): as stale, unless the copy's done flag tells that the refusal may have
    // been for the row's older flag (the row takes the later flag, and its next update tells).
    template <class Item> static Meeting meet(const Item& local, const Item& pulled, bool refused) {
        if (!newerThanEdit(local, pulled)) return Meeting::StartFrom;
        const std::string mine = written(local), theirs = written(pulled);
        // A copy holding a writing this device sent unheard is its own write: nothing of
        // another device's to keep (a refused row that met it would otherwise be copied).
        if (mine == theirs || onlyOneWrote(local, mine, theirs) || sentUnheard(local, theirs))
            return Meeting::StartFrom;
        if (refused && !QXDoneFlagOrder::refuses(local, pulled)) return Meeting::Copy;
        return QXChangeCount::isRefused(local) ? Meeting::Copy : Meeting::Leave;
    }

    // Whether two copies of an item hold the same writing (text and reminder).
    template <class Item> static bool sameWriting(const Item& one, const Item& other) {
        return editedFields(one) == editedFields(other);
    }

    // A server copy newer than the version a pending update of the item started from.
    template <class Item> static bool newerThanEdit(const Item& local, const Item& pulled) {
        if (local.isLocal || !local.isUpdate || local.delete_at != 0 || pulled.delete_at != 0)
            return false;
        return pulled.update_at > local.update_at;
    }

    // A pending change the server's newer copy does not conflict with (Meeting::StartFrom) now
    // starts from that copy: its update is not refused as stale, and a later copy is compared
    // with this one. A change that left the writing alone takes the copy's writing. A done flag
    // the copy's user changed later than the row's pending one is taken too (QXDoneFlagOrder):
    // the change would otherwise write the earlier decision over it. One changed here later
    // stays, and its update wins on the server.
    template <class Item> static bool startFrom(Item& local, const Item& pulled) {
        if (local.isLocal || local.delete_at != 0 || pulled.delete_at != 0) return true;
        bool changed = QXDoneFlagOrder::takeLater(local, pulled);
        if (newerThanEdit(local, pulled)) {
            if (!local.base_writing.empty() && digest(local) == local.base_writing)
                takeWriting(local, pulled);
            local.update_at = pulled.update_at;
            local.base_writing = digest(pulled);
            changed = true;
        }
        return !changed || local.updateToDB();
    }

    // A pending change left as it is (Meeting::Leave): it keeps the version it started from,
    // and takes only a done flag the copy's user changed later.
    template <class Item> static bool leave(Item& local, const Item& pulled) {
        return !QXDoneFlagOrder::takeLater(local, pulled) || local.updateToDB();
    }

    // The digest of an item's writing, as base_writing holds it.
    template <class Item> static std::string digest(const Item& item) {
        return hashed(written(item));
    }

    // A change of the item is about to be stored from `item`: the digest of the writing of the
    // version it was made from (QXTakeBaseOfChange).
    template <class Item> static void takeBase(Item& item, const Item* stored) {
        QXTakeBaseOfChange(item, stored, &Item::base_writing,
                           [](const Item& row) { return digest(row); });
    }

    // A writing this device is about to send (its digest) joins the row's unheard ones; an
    // answer heard clears them (QXItemRequests::takeAnswer).
    template <class Item> static void addUnheard(Item& row, const std::string& writing) {
        if (writing.empty() || listed(row.unheard_writings, writing)) return;
        if (!row.unheard_writings.empty()) row.unheard_writings += ',';
        row.unheard_writings += writing;
    }

    // Answers of the server that an update was stale (another device wrote the item since the
    // version the update started from), in this run: a push that saw one sends again.
    static void staleUpdateAnswered() { staleAnswers().fetch_add(1); }
    static std::uint64_t staleUpdatesAnswered() { return staleAnswers().load(); }

    // The local version as a new item of the same note under a temporary id, not stored: a
    // create stores and sends it.
    template <class Item> static std::shared_ptr<Item> copyOf(const Item& local) {
        auto copy = std::make_shared<Item>(local);
        copy->chunk_id = QXTemporaryId::nextUnused<Item>("chunk_id");
        copy->isLocal = 1;
        copy->isUpdate = 0;
        copy->base_writing.clear();
        copy->unheard_writings.clear();
        // Next to the original in both lists: a create time of its own keeps the two apart.
        copy->create_at = createAtBeside(local);
        copy->update_at = QXDate::nowMicrosecondsTimeInterval();
        copy->setRowid(0);
        return copy;
    }

    // Stores the local version as a new item, to be created by the next push (or by the
    // refused update that fetched the server's copy). Answers the stored copy, or null.
    template <class Item> static std::shared_ptr<Item> keep(const Item& local) {
        auto copy = copyOf(local);
        return copy->saveToDB() ? copy : nullptr;
    }

private:
    // Right after the original: to-do items share its sort and list equal sorts oldest first,
    // so the copy is made 1 µs after it; timeline items share its reminder and list the items
    // of one minute newest first, so the copy is made 1 µs before it.
    static std::int64_t createAtBeside(const QXTodoChunksModel& local) {
        return local.create_at + 1;
    }
    static std::int64_t createAtBeside(const QXTimelineChunksModel& local) {
        return local.create_at - 1;
    }
    static std::atomic<std::uint64_t>& staleAnswers() {
        static std::atomic<std::uint64_t> count{0};
        return count;
    }

    // Where only one side changed the writing since the version the change started from (its
    // digest known).
    template <class Item>
    static bool onlyOneWrote(const Item& local, const std::string& mine,
                             const std::string& theirs) {
        return !local.base_writing.empty() &&
               (hashed(mine) == local.base_writing || hashed(theirs) == local.base_writing);
    }

    // Whether the writing `theirs` is one this device sent without hearing the answer.
    template <class Item> static bool sentUnheard(const Item& local, const std::string& theirs) {
        return listed(local.unheard_writings, hashed(theirs));
    }
    static bool listed(const std::string& list, const std::string& digest) {
        for (std::size_t at = 0; at < list.size();) {
            const std::size_t end = std::min(list.find(',', at), list.size());
            if (list.compare(at, end - at, digest) == 0) return true;
            at = end + 1;
        }
        return false;
    }

    // What an update of the item sends that a person wrote, as one text.
    template <class Item> static std::string written(const Item& item) {
        std::string text;
        std::apply([&](const auto&... field) { (append(text, field), ...); }, editedFields(item));
        return text;
    }
    static std::string hashed(const std::string& text) {
        return qx::crypto::hexEncode(qx::crypto::sha1(text));
    }
    static void append(std::string& text, const std::string& field) {
        text += std::to_string(field.size());
        text += ':';
        text += field;
    }
    static void append(std::string& text, bool field) { text += field ? "1;" : "0;"; }
    static void append(std::string& text, std::int64_t field) {
        text += std::to_string(field);
        text += ';';
    }

    // What a person writes into an item: its text and its reminder. A switch is on or not: the
    // server answers "off" for a switch a row holds empty.
    static bool on(const std::string& flag) { return flag == "on"; }
    template <class Item> static auto reminder(Item& item) {
        if constexpr (std::is_same_v<std::remove_const_t<Item>, QXTodoChunksModel>)
            return std::tie(item.notify_sms, item.notify_popup, item.notify_year, item.notify_month,
                            item.notify_day, item.notify_hour, item.notify_minute,
                            item.notify_user_ids, item.notify_predefined_aheads,
                            item.notify_custom_aheads);
        else
            return std::tie(item.remind_sms, item.remind_popup, item.remind_year, item.remind_month,
                            item.remind_day, item.remind_hour, item.remind_minute);
    }
    template <class Item> static auto editedFields(const Item& item) {
        return std::apply(
            [&](const std::string& sms, const std::string& popup, const auto&... rest) {
                return std::make_tuple(item.content(), on(sms), on(popup), rest...);
            },
            reminder(item));
    }
    template <class Item> static void takeWriting(Item& local, const Item& pulled) {
        local.setContent(pulled.content());
        reminder(local) = reminder(pulled);
    }
};
