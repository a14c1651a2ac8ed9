#include "screens/todo/QXTodoCompletion.h"

#include "model/QXAccountTools.h"
#include "model/QXDate.h"
#include "platform/dispatch/Queue.h"
#include "sync/QXNoteRows.h"
#include "sync/QXTemporaryId.h"
#include "sync/QXTodoRequestModel.h"

#include <QDate>
#include <QDateTime>

#include <atomic>
#include <set>

namespace {
using ItemPtr = QXTodoCompletion::ItemPtr;
using Outcome = QXTodoCompletion::Outcome;

enum class Flag { Done, Closed };

std::string keyOf(const QXTodoChunksModel& item) {
    return item.note_id + '\x1f' + item.chunk_id;
}

ItemPtr storedRow(const QXTodoChunksModel& item) {
    auto stored = QXTodoChunksModel::searchSingleWithWhere(
        QXNoteRows::byItemKey(item.note_id, item.chunk_id));
    return stored && stored->delete_at == 0 ? stored : nullptr;
}

// Open again, without rule, date or reminder.
void takeBack(QXTodoChunksModel& item, bool clearDoer) {
    item.done = "off";
    item.closed = "off";
    item.done_at = 0;
    item.constant_pattern = "";
    item.notify_sms = "off";
    item.notify_popup = "off";
    item.constant_at = "";
    if (!clearDoer) return;
    item.doer_id = "";
    item.doer_nickname = "";
    item.doer_username = "";
}

// Done or given up now, by the signed-in user.
void finish(QXTodoChunksModel& item, Flag target) {
    item.done = target == Flag::Done ? "on" : "off";
    item.closed = target == Flag::Closed ? "on" : "off";
    if (auto account = QXAccountTools::account()) {
        item.doer_id = account->user_id;
        item.doer_nickname = account->nickname;
        item.doer_username = account->username;
    }
    item.done_at = QXDate::nowMicrosecondsTimeInterval();
}

std::int64_t nextSort(const std::string& noteId) {
    auto top = QXTodoChunksModel::searchSingleWithWhere(QXNoteRows::byNoteId(noteId), "sort desc");
    return top ? top->sort + 1 : 1;
}

// The finished record of this occurrence: a new item of the same note with an id of its own,
// so that records made while offline never share a key.
ItemPtr occurrenceRecord(const QXTodoChunksModel& item, Flag target) {
    auto record = item.copy();
    finish(*record, target);
    record->top = "off";
    record->top_at = 0;
    record->chunk_id = QXTemporaryId::nextUnused<QXTodoChunksModel>("chunk_id");
    record->isLocal = 0;
    record->isUpdate = 0;
    record->create_at = QXTodoCompletion::occurrenceDayStartMicros(item.constant_at);
    record->sort = nextSort(item.note_id);
    return record;
}
} // namespace

struct QXTodoCompletion::State {
    std::set<std::string> inFlight;
};

QXTodoCompletion::QXTodoCompletion() : state_(std::make_shared<State>()) {}

QXTodoCompletion::~QXTodoCompletion() = default;

bool QXTodoCompletion::isInFlight(const QXTodoChunksModel& item) const {
    return state_->inFlight.count(keyOf(item)) > 0;
}

std::function<void()> QXTodoCompletion::finisher(std::string key, Outcome outcome, Done done) {
    std::weak_ptr<State> weak = state_;
    return [weak, key, outcome, done] {
        qx::dispatch::Queue::main()->async([weak, key, outcome, done] {
            auto state = weak.lock();
            if (!state) return;
            state->inFlight.erase(key);
            if (done) done(outcome);
        });
    };
}

namespace {
// Sends the stored row after a change in place.
void sendUpdate(const ItemPtr& stored, std::function<void()> finished) {
    QXTodoRequestModel::loadTodoChunkUpdateChunkModel(stored,
                                                      [finished](bool, ItemPtr) { finished(); });
}
} // namespace

QXTodoCompletion::Outcome QXTodoCompletion::doneTodoChunkModel(const ItemPtr& item, Done done) {
    return change(item, Action::Done, std::move(done));
}

QXTodoCompletion::Outcome QXTodoCompletion::closeTodoChunkModel(const ItemPtr& item, Done done) {
    return change(item, Action::Close, std::move(done));
}

QXTodoCompletion::Outcome QXTodoCompletion::reopenTodoChunkModel(const ItemPtr& item, Done done) {
    return change(item, Action::Reopen, std::move(done));
}

QXTodoCompletion::Outcome QXTodoCompletion::change(const ItemPtr& item, Action action, Done done) {
    if (!item || isInFlight(*item)) return Outcome::Ignored;
    auto stored = storedRow(*item);
    if (!stored) return Outcome::Ignored;
    // The check button on a given-up item reopens it.
    if (action == Action::Done && stored->closed == "on") action = Action::Reopen;
    // Done only when "on": a missing or unknown flag is an open item, as the lists show it.
    const bool takingBack = action == Action::Reopen ||
                            (action == Action::Done && stored->done == "on") ||
                            (action == Action::Close && stored->closed == "on");
    if (!takingBack) return finishItem(item, stored, action == Action::Done, std::move(done));
    const std::string key = keyOf(*item);
    state_->inFlight.insert(key);
    takeBack(*stored, action == Action::Reopen);
    sendUpdate(stored, finisher(key, Outcome::TakenBack, std::move(done)));
    return Outcome::TakenBack;
}

QXTodoCompletion::Outcome QXTodoCompletion::finishItem(const ItemPtr& item, const ItemPtr& stored,
                                                       bool doneFlag, Done done) {
    const Flag target = doneFlag ? Flag::Done : Flag::Closed;
    const std::string key = keyOf(*item);
    const std::string next =
        stored->constant_pattern.empty()
            ? std::string()
            : QXTodoRequestModel::calculateRepetitionTimeFrmoChunkModel(*stored);
    state_->inFlight.insert(key);
    if (next.empty()) {
        // No rule, or the rule is over: the item itself is finished, on the server too.
        finish(*stored, target);
        sendUpdate(stored, finisher(key, Outcome::Finished, std::move(done)));
        return Outcome::Finished;
    }
    // The series goes on: the item moves to its next date and this occurrence is recorded.
    // Both requests store their rows before they leave, in this same call, so a process
    // killed meanwhile never keeps the one without the other; both stay pending offline.
    auto record = occurrenceRecord(*stored, target);
    stored->constant_at = next;
    auto finished = finisher(key, Outcome::Occurrence, std::move(done));
    auto waiting = std::make_shared<std::atomic<int>>(2); // completions may come on any queue
    auto oneDone = [waiting, finished](bool, ItemPtr) {
        if (--*waiting == 0) finished();
    };
    QXTodoRequestModel::loadTodoChunkUpdateConstantAtChunkModel(stored, oneDone);
    QXTodoRequestModel::loadTodoChunkCreateChunkModel(record, oneDone);
    return Outcome::Occurrence;
}

void QXTodoCompletion::prepareNewItem(QXTodoChunksModel& item) {
    item.done = "off";
    item.closed = "off";
    item.top = "off";
}

std::int64_t QXTodoCompletion::occurrenceDayStartMicros(const std::string& constantAt) {
    if (constantAt.size() < 10) return 0;
    const QDate day = QDate::fromString(QString::fromStdString(constantAt.substr(0, 10)),
                                        QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid()) return 0;
    return day.startOfDay(Qt::LocalTime).toMSecsSinceEpoch() * 1000;
}
