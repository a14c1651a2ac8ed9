#pragma once
#include "model/QXDate.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTodoChunksModel.h"

#include <cstdint>

// The order of the changes of a to-do item's done flag made on two devices. A flag change is a
// few fields of a whole item (done, closed, with the doer and the done time they carry), and
// an earlier change whose answer was lost or refused stays pending: without a time, its next
// push (or the pull that re-bases it on the other device's newer copy, which holds the same
// text) wrote the earlier decision over the later one. So the device records when the user
// changed the flag (`done_change_at`, from the replaceable clock), every request that carries
// the flag sends it, the notes server refuses a flag older than the one it holds, and a pending
// row meeting a server copy whose flag changed later takes that flag (its text edit still
// meets the copy by the conflict rules of QXItemConflictCopy).
//
// Timeline items have no flag: a server copy of one brings no flag to take.
class QXDoneFlagOrder {
public:
    static constexpr const char* kKey = "done_change_at";

    // The user changed the flag of `item` against its stored row (`stored`: null for an item
    // not stored yet): now is when. A flag as stored keeps its time, so a row sent again (a
    // push, a save of its text) carries the time of the change it holds.
    static void stampChange(QXTodoChunksModel& item, const QXTodoChunksModel* stored) {
        if (stored ? sameFlag(item, *stored) : !on(item.done) && !on(item.closed)) return;
        item.done_change_at = QXDate::nowMicrosecondsTimeInterval();
    }

    // A pending row meets a server copy whose flag the user changed later than the row's: the
    // row takes that flag, and its pending edit (text, reminder) stays. Answers whether the
    // row changed.
    static bool takeLater(QXTodoChunksModel& local, const QXTodoChunksModel& pulled) {
        if (pulled.done_change_at <= local.done_change_at) return false;
        local.done = pulled.done;
        local.closed = pulled.closed;
        local.done_at = pulled.done_at;
        local.doer_id = pulled.doer_id;
        local.doer_nickname = pulled.doer_nickname;
        local.doer_username = pulled.doer_username;
        local.doer_fuzzy_username = pulled.doer_fuzzy_username;
        local.done_change_at = pulled.done_change_at;
        return true;
    }
    static bool takeLater(QXTimelineChunksModel&, const QXTimelineChunksModel&) { return false; }

    // Whether the server refuses a request carrying the row's flag while it holds the copy's:
    // the copy's flag differs and was changed later.
    static bool refuses(const QXTodoChunksModel& local, const QXTodoChunksModel& copy) {
        return copy.done_change_at > local.done_change_at && !sameFlag(local, copy);
    }
    static bool refuses(const QXTimelineChunksModel&, const QXTimelineChunksModel&) {
        return false;
    }

private:
    // A flag is on or not: the server answers "off" for a flag a row holds empty.
    static bool on(const std::string& flag) { return flag == "on"; }
    static bool sameFlag(const QXTodoChunksModel& item, const QXTodoChunksModel& stored) {
        return on(item.done) == on(stored.done) && on(item.closed) == on(stored.closed);
    }
};
