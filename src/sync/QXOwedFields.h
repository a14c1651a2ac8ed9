#pragma once
#include "platform/foundation/Value.h"
#include "sync/QXOutbox.h"
#include "sync/QXRecordRequest.h"

#include <cstdint>
#include <string>

// The fields of a note that go by their own request (QXNoteOwedField), each as one policy:
// what the user chose, how it is written onto a row and into its request, and what a refusal
// puts back.

// The lock (privacy): the user flips it; its request carries when the user set it, so that the
// server keeps the later of two devices' locks.
struct QXOwedLock {
    static constexpr QXOutbox::Owed kOwed = QXOutbox::Owed::Lock;
    static constexpr const char* kEndpoint = "/privacy";
    // The caller hears once the lock is stored (the screens show it whatever the server's speed).
    static constexpr bool kHeardOnceStored = true;
    struct Value {
        std::string locked;
        bool operator==(const Value&) const = default;
    };
    template <class Note> static Value chosen(const Note& seen) {
        return {seen.privacy == "on" ? "off" : "on"};
    }
    template <class Note> static Value of(const Note& row) { return {row.privacy}; }
    template <class Note> static void apply(Note& row, const Value& value) {
        row.privacy = value.locked;
    }
    static void write(qx::Dictionary& body, const Value& value, std::int64_t changedAt) {
        QXRecordRequest::setTextOr(body, "privacy", value.locked, "off");
        if (changedAt > 0) QXRecordRequest::setInt(body, "privacy_at", changedAt);
    }
    // The server holds the other lock.
    static Value undone(const Value& sent) { return {sent.locked == "on" ? "off" : "on"}; }
};

// The pin (top): the user sets it on the copy they saw, with its time (the order of pinned
// notes); its request carries both, and when the user set it: the server keeps the later of
// two devices' pins, and refuses an older different one ("UpdateConflict"), which the row takes.
struct QXOwedPin {
    static constexpr QXOutbox::Owed kOwed = QXOutbox::Owed::Pin;
    static constexpr const char* kEndpoint = "/top";
    // The caller hears the first request's outcome (the pin is stored and owed before it leaves).
    static constexpr bool kHeardOnceStored = false;
    struct Value {
        std::string top;
        std::int64_t at = 0;
        bool operator==(const Value&) const = default;
    };
    template <class Note> static Value chosen(const Note& seen) { return of(seen); }
    template <class Note> static Value of(const Note& row) {
        return {row.top == "on" ? "on" : "off", row.top_at};
    }
    template <class Note> static void apply(Note& row, const Value& value) {
        row.top = value.top;
        row.top_at = value.at;
    }
    // "top_set_at": when the user set it, so that the server keeps the later of two devices'
    // pins ("top_at" is the pin's own time, 0 once unpinned).
    static void write(qx::Dictionary& body, const Value& value, std::int64_t changedAt) {
        QXRecordRequest::setText(body, "top", value.top);
        QXRecordRequest::setInt(body, "top_at", value.at);
        if (changedAt > 0) QXRecordRequest::setInt(body, "top_set_at", changedAt);
    }
    // The server holds the other pin (its time is not known here).
    static Value undone(const Value& sent) { return {sent.top == "on" ? "off" : "on", 0}; }
};

// The server holds what the row has but its owed fields: the row is clean, or pending for them
// alone (a pull must not replace it before the server has them, and no full update goes for
// them). Writes the row; inside the caller's transaction.
template <class Note> bool QXSettledButOwed(Note& row, const std::string& family) {
    row.isUpdate = QXOutbox::isAnyFieldOwed(family, row.note_id) ? 1 : 0;
    return row.updateToDB() &&
           (!row.isUpdate || QXOutbox::owedAlonePending(family, row.note_id, row.change_count));
}

// A server copy newer than the version a pending row started from, which the pull leaves as it
// is (its body change is on its way), still gives the row its lock and pin where this device
// owes none: the body's request carries neither, so no later copy would bring them once the
// row's answer stamps it past this one. Inside the pull's transaction.
template <class Note>
bool QXTakeUnowedFields(Note& row, const Note& copy, const std::string& family) {
    if (copy.update_at <= row.update_at) return true;
    const bool lock = !(QXOwedLock::of(row) == QXOwedLock::of(copy)) &&
                      !QXOutbox::isFieldOwed(QXOwedLock::kOwed, family, row.note_id);
    const bool pin = !(QXOwedPin::of(row) == QXOwedPin::of(copy)) &&
                     !QXOutbox::isFieldOwed(QXOwedPin::kOwed, family, row.note_id);
    if (lock) QXOwedLock::apply(row, QXOwedLock::of(copy));
    if (pin) QXOwedPin::apply(row, QXOwedPin::of(copy));
    // Written only when it takes something: most copies hold the same lock and pin.
    return !(lock || pin) || row.updateToDB();
}

// A server copy taken in over this device's row keeps the row's owed fields: they are this
// device's later decisions, on their way by their own requests.
template <class Note>
void QXKeepOwedFields(Note& copy, const Note& row, const std::string& family) {
    if (QXOutbox::isFieldOwed(QXOwedLock::kOwed, family, row.note_id))
        QXOwedLock::apply(copy, QXOwedLock::of(row));
    if (QXOutbox::isFieldOwed(QXOwedPin::kOwed, family, row.note_id))
        QXOwedPin::apply(copy, QXOwedPin::of(row));
}
