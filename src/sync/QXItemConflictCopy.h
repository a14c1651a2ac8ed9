#pragma once
#include "model/QXDate.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTodoChunksModel.h"
#include "sync/QXAcknowledgedStamps.h"
#include "sync/QXDoneFlagOrder.h"
#include "sync/QXTemporaryId.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

// Two devices changing one to-do or timeline item while apart. The server keeps the last write
// of an item, and an item update sends the whole item, so the later push would erase the
// earlier device's text without a trace. Instead, when a server copy newer than the version a
// pending local edit started from differs from it in text or reminder, both stay: the item
// takes the server's version, and the local version becomes a new item of the same note right
// after it (a conflict copy, created by the next push). Every device then shows both.
//
// The version an edit started from is the row's update_at: an item edit keeps it until the
// server acknowledges the edit (which gives it the server's stamp). A newer server copy that
// holds a text this device sent since the row last took a server copy is its own write (the
// answer was held or lost), not a conflict. Runs inside the caller's transaction.
class QXItemConflictCopy {
public:
    template <class Item> static bool conflicts(const Item& local, const Item& pulled) {
        if (!newerThanEdit(local, pulled) || editedFields(local) == editedFields(pulled))
            return false;
        return !QXAcknowledgedStamps<Item>::wroteSincePull(local, written(pulled));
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

    // A pending edit the server's newer copy does not conflict with (the same text, or this
    // device's own write) now starts from that copy: its update is not refused as stale, and
    // a later copy is compared with this one. A done flag the copy's user changed later than
    // the row's pending one is taken too (QXDoneFlagOrder): the edit would otherwise write the
    // earlier decision over it. One changed here later stays, and its update wins on the server.
    template <class Item> static bool startFrom(Item& local, const Item& pulled) {
        if (local.isLocal || local.delete_at != 0 || pulled.delete_at != 0) return true;
        bool changed = QXDoneFlagOrder::takeLater(local, pulled);
        if (newerThanEdit(local, pulled)) {
            local.update_at = pulled.update_at;
            changed = true;
        }
        return !changed || local.updateToDB();
    }

    // What an update of the item sends that a person wrote, as one text (for
    // QXAcknowledgedStamps::wrote).
    template <class Item> static std::string written(const Item& item) {
        std::string text;
        std::apply([&](const auto&... field) { (append(text, field), ...); }, editedFields(item));
        return text;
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
    static auto editedFields(const QXTodoChunksModel& item) {
        return std::make_tuple(item.content(), on(item.notify_sms), on(item.notify_popup),
                               item.notify_year, item.notify_month, item.notify_day,
                               item.notify_hour, item.notify_minute, item.notify_user_ids,
                               item.notify_predefined_aheads, item.notify_custom_aheads);
    }
    static auto editedFields(const QXTimelineChunksModel& item) {
        return std::make_tuple(item.content(), on(item.remind_sms), on(item.remind_popup),
                               item.remind_year, item.remind_month, item.remind_day,
                               item.remind_hour, item.remind_minute);
    }
};
