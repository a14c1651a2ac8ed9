#pragma once
#include "model/QXTodoChunksModel.h"

#include <functional>
#include <memory>
#include <string>

// Finishing, giving up and taking back to-do items: the check button and the row menu rows
// "放弃" / "取消放弃".
//
// Every action reads the item's row as stored now (by note_id and chunk_id), applies only its
// own change to that row and sends it through QXTodoRequestModel, which stores it first and
// keeps it pending when the server cannot be reached. The item handed in only names the row.
//
//   take back            done "off", closed "off", done_at 0, no rule, no date, no reminder;
//                        doer kept (check button on a done item, "放弃" on a given-up one)
//   reopen               the same and the doer emptied (check button on a given-up item,
//                        "取消放弃")
//   finish, no rule      target flag "on", the other "off", doer from the account, done_at now
//   finish, rule goes on the item moves to the rule's next date (constant_at request), and a
//                        finished occurrence record of the same note is created: a copy with
//                        a fresh temporary chunk_id (QXTemporaryId), not pinned, create_at the
//                        local start of the occurrence's day, sort one above the note's
//                        greatest, done_at now. Records made offline each keep their own row.
//   finish, rule over    finished in place like an item without rule (one update, pending
//                        offline); the item is not deleted.
// The target flag is `done` for the check button and `closed` for "放弃".
//
// While an item's change is in flight, further actions on the same item are ignored
// (returns Outcome::Ignored): a double click completes once.
//
// Threads: call on the main thread. `done` runs once per accepted action on the main queue
// after the last request of the action completed (whatever its result), and only while this
// object still exists: the caller reloads its items there. Ownership: the controller owns it.
class QXTodoCompletion {
public:
    using ItemPtr = std::shared_ptr<QXTodoChunksModel>;
    enum class Outcome {
        Ignored,    // in flight already, no item, or its row is gone: nothing sent, no `done`
        TakenBack,  // back to open (take back or reopen)
        Finished,   // finished or given up in place (no rule, or the rule is over)
        Occurrence, // the series goes on: moved to its next date, a record created
    };
    using Done = std::function<void(Outcome outcome)>;

    QXTodoCompletion();
    ~QXTodoCompletion();
    QXTodoCompletion(const QXTodoCompletion&) = delete;
    QXTodoCompletion& operator=(const QXTodoCompletion&) = delete;

    // Check button: finishes an open item, takes back a done one (`done` "on"; a missing or
    // unknown flag is an open item, as the lists show it; new items carry "off", see
    // prepareNewItem). On a given-up item (closed "on") it reopens it (reopenTodoChunkModel).
    Outcome doneTodoChunkModel(const ItemPtr& item, Done done = {});
    // "放弃": gives up an open item; takes back a given-up one (closed "on").
    Outcome closeTodoChunkModel(const ItemPtr& item, Done done = {});
    // Check button of a given-up item and "取消放弃": back to a plain open item, doer emptied.
    Outcome reopenTodoChunkModel(const ItemPtr& item, Done done = {});

    // True while an action on this item (note_id, chunk_id) is under way.
    bool isInFlight(const QXTodoChunksModel& item) const;

    // Gives a new item the "off" flags (done, closed, top) it must carry from its creation on,
    // so its first check finishes it instead of taking it back.
    static void prepareNewItem(QXTodoChunksModel& item);

    // The occurrence's day start in local time, microseconds: the first 10 characters of
    // constant_at read as "yyyy-MM-dd"; 0 when they name no day.
    static std::int64_t occurrenceDayStartMicros(const std::string& constantAt);

private:
    struct State;
    enum class Action { Done, Close, Reopen };
    Outcome change(const ItemPtr& item, Action action, Done done);
    Outcome finishItem(const ItemPtr& item, const ItemPtr& stored, bool doneFlag, Done done);
    // Ends the item's flight and runs `done` on the main queue, while this object lives.
    std::function<void()> finisher(std::string key, Outcome outcome, Done done);
    std::shared_ptr<State> state_;
};
