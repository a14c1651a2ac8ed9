// The item half of the to-do request class: the item field set and the item requests.
#include "model/QXAccountTools.h"
#include "model/QXDate.h"
#include "sync/QXCountdown.h"
#include "sync/QXDoneFlagOrder.h"
#include "sync/QXItemRequests.h"
#include "sync/QXNoteRows.h"
#include "sync/QXTodoRequestModel.h"

#include "sync/QXTodoTraits.h"

namespace {
using Items = QXItemRequests<QXTodoItemTraits>;
using Item = QXTodoChunksModel;
using ItemPtr = QXTodoRequestModel::ItemPtr;

// Plain decimal text without padding; fillOnceOccurrence uses it directly for the year.
std::string decimal(std::int64_t value) {
    return qx::Number::int64(value).stringValue();
}
// Pads only 0 to 9, so 7 becomes "07" while 12 stays "12"; a negative value passes through
// unpadded.
std::string twoDigits(std::int64_t value) {
    std::string text = decimal(value);
    return value >= 0 && value < 10 ? "0" + text : text;
}

// A one-off item without its occurrence gets it from the reminder date (and time, when a
// reminder is on).
void fillOnceOccurrence(Item& item) {
    // An occurrence already present is kept, so running this again on the same item changes
    // nothing.
    if (item.constant_pattern != "once" || !item.constant_at.empty()) return;
    // The year goes in as it is, month and day with two digits: 2025, 3, 7 gives "2025-03-07".
    std::string at = decimal(item.notify_year) + "-" + twoDigits(item.notify_month) + "-" +
                     twoDigits(item.notify_day);
    // With the reminder on at 9:05 the text grows to "2025-03-07 09:05:00"; with it off the
    // occurrence stays a bare date.
    if (item.reminderOn())
        at += " " + twoDigits(item.notify_hour) + ":" + twoDigits(item.notify_minute) + ":00";
    // Written onto the caller's item, not just into a request body, so the item and what is sent
    // agree. This is why the field set functions take the item by non-const reference.
    item.constant_at = at;
}

// Sends the end of a repeat: a count for "times", a date in three parts for "date". Under any
// other value neither is added, and a leftover count or date on the item stays out of the body.
void setEndKeys(qx::Dictionary& body, const Item& item) {
    if (item.constant_over_pattern == "times") {
        QXRecordRequest::setInt(body, "constant_times", item.constant_times);
    } else if (item.constant_over_pattern == "date") {
        QXRecordRequest::setInt(body, "constant_year_to", item.constant_year_to);
        QXRecordRequest::setInt(body, "constant_month_to", item.constant_month_to);
        QXRecordRequest::setInt(body, "constant_day_to", item.constant_day_to);
    }
}

// The first day of the repeat, sent as three separate integers rather than as one date text.
void setFromKeys(qx::Dictionary& body, const Item& item) {
    QXRecordRequest::setInt(body, "constant_year_from", item.constant_year_from);
    QXRecordRequest::setInt(body, "constant_month_from", item.constant_month_from);
    QXRecordRequest::setInt(body, "constant_day_from", item.constant_day_from);
}

// Adds the keys that belong to the item's pattern and leaves out those of the other patterns. The
// pattern itself is set by itemFieldSet, which also fills a one-off item's constant_at before
// calling this. A pattern not named here adds nothing.
void setRepeatKeys(qx::Dictionary& body, const Item& item) {
    const std::string& pattern = item.constant_pattern;
    if (pattern.empty()) {
        // No rule: said out loud, so that an item taken back loses its rule and date on the
        // server too (an update leaves out keys it does not carry).
        QXRecordRequest::setTextOr(body, "constant_at", item.constant_at, "");
    } else if (pattern == "date") {
        // The dates travel as the stored text, with constant_at beside them as the occurrence.
        QXRecordRequest::setText(body, "constant_dates", item.constant_dates);
        QXRecordRequest::setText(body, "constant_at", item.constant_at);
    } else if (pattern == "every_day" || pattern == "every_week" || pattern == "every_month") {
        // The three periodic patterns share the start date, the end and the occurrence; only the
        // weekly and monthly ones add which days they fall on.
        setFromKeys(body, item);
        if (pattern == "every_week")
            QXRecordRequest::setInt(body, "constant_days_of_week", item.constant_days_of_week());
        // A monthly rule needs both the days and the months they apply in. A daily rule gets
        // neither these nor the weekday key.
        if (pattern == "every_month") {
            QXRecordRequest::setInt(body, "constant_days_of_month", item.constant_days_of_month());
            QXRecordRequest::setInt(body, "constant_months_of_year",
                                    item.constant_months_of_year());
        }
        QXRecordRequest::setText(body, "constant_over_pattern", item.constant_over_pattern);
        QXRecordRequest::setText(body, "constant_at", item.constant_at);
        // Comes with constant_over_pattern, which tells which end keys to expect: "times" with a
        // count of 5 adds constant_times 5 and no end date.
        setEndKeys(body, item);
    } else if (pattern == "every_solar_year" || pattern == "every_lunar_year") {
        // Solar and lunar years use the same keys, so constant_pattern alone tells which calendar
        // the days belong to.
        QXRecordRequest::setText(body, "constant_days_of_year", item.constant_days_of_year);
        QXRecordRequest::setText(body, "constant_over_pattern", item.constant_over_pattern);
        QXRecordRequest::setText(body, "constant_at", item.constant_at);
    } else if (pattern == "once") {
        QXRecordRequest::setText(body, "constant_at", item.constant_at);
        // The reminder's date is sent for one-off items only. Its hour and minute are not set
        // here, because itemFieldSet adds them for every pattern that is not empty.
        if (item.reminderOn()) {
            QXRecordRequest::setInt(body, "notify_year", item.notify_year);
            QXRecordRequest::setInt(body, "notify_month", item.notify_month);
            QXRecordRequest::setInt(body, "notify_day", item.notify_day);
        }
    }
}

// Builds the body shared by creates and updates; the two flags add the keys that only a create
// carries. It may change the item, since a one-off item without an occurrence gets its constant_at
// here.
qx::Dictionary itemFieldSet(Item& item, bool withNoteId, bool withCreateAt) {
    // Has to run before setRepeatKeys, which reads constant_at; otherwise the body would go out
    // without the occurrence just worked out.
    fillOnceOccurrence(item);
    auto account = QXAccountTools::account();
    // Without a signed-in account this is empty, and so are the creator and reminder fallbacks
    // that use it.
    const std::string userId = account ? account->user_id : std::string();
    qx::Dictionary body;
    if (withNoteId) QXRecordRequest::setText(body, "note_id", item.note_id);
    QXRecordRequest::setText(body, "content", item.content());
    QXRecordRequest::setInt(body, "sort", item.sort);
    // A create time below 1 counts as unset: 0 is sent as the present time in microseconds, while
    // a stored time is sent unchanged. The item itself keeps its value.
    if (withCreateAt)
        QXRecordRequest::setInt(body, "create_at",
                                item.create_at < 1 ? QXDate::nowMicrosecondsTimeInterval()
                                                   : item.create_at);
    QXRecordRequest::setTextOr(body, "top", item.top, "off");
    QXRecordRequest::setInt(body, "top_at", item.top_at);
    QXRecordRequest::setTextOr(body, "done", item.done, "off");
    QXRecordRequest::setInt(body, "done_at", item.done_at);
    // Goes out even when empty, so that an update can take a rule away; setRepeatKeys does the
    // same for constant_at.
    QXRecordRequest::setTextOr(body, "constant_pattern", item.constant_pattern, "");
    QXRecordRequest::setTextOr(body, "notify_sms", item.notify_sms, "off");
    QXRecordRequest::setTextOr(body, "notify_popup", item.notify_popup, "off");
    // An item without a recorded creator is sent as the signed-in user's. Id, nickname and
    // username each fall back on their own, so a present id does not stop an empty nickname from
    // being filled.
    QXRecordRequest::setText(body, "creater_id",
                             item.creater_id.empty() ? userId : item.creater_id);
    // The account is tested before it is read; without one, the item's own empty nickname is
    // passed on.
    QXRecordRequest::setText(body, "creater_nickname",
                             item.creater_nickname.empty() && account ? account->nickname
                                                                      : item.creater_nickname);
    QXRecordRequest::setText(body, "creater_username",
                             item.creater_username.empty() && account ? account->username
                                                                      : item.creater_username);
    // The doer as stored, an emptied one included (an item reopened has none).
    QXRecordRequest::setTextOr(body, "doer_id", item.doer_id, "");
    QXRecordRequest::setTextOr(body, "doer_nickname", item.doer_nickname, "");
    QXRecordRequest::setTextOr(body, "doer_username", item.doer_username, "");
    QXRecordRequest::setTextOr(body, "closed", item.closed, "off");
    // When the user last changed the flag (0: unknown, older than any): the server refuses a
    // flag older than the one it holds (QXDoneFlagOrder).
    QXRecordRequest::setInt(body, QXDoneFlagOrder::kKey, item.done_change_at);
    // The reminder's time, lead times and recipients need both a reminder and a pattern; an item
    // with the reminder on but no pattern sends none of them.
    if (item.reminderOn() && !item.constant_pattern.empty()) {
        QXRecordRequest::setInt(body, "notify_hour", item.notify_hour);
        QXRecordRequest::setInt(body, "notify_minute", item.notify_minute);
        QXRecordRequest::setText(body, "notify_predefined_aheads", item.notify_predefined_aheads);
        // With no recipients listed, the reminder goes to the signed-in user.
        QXRecordRequest::setText(body, "notify_user_ids",
                                 item.notify_user_ids.empty() ? userId : item.notify_user_ids);
    }
    setRepeatKeys(body, item);
    return body;
}

// The stored live row of an item, or null.
ItemPtr storedItem(const std::string& noteId, const std::string& chunkId) {
    return Item::searchSingleWithWhere(QXNoteRows::liveByItemKey(noteId, chunkId));
}

// A re-sort, as the screens change an item: each item's stored row takes its position (1, 2, 3
// ... in array order; `unpin`: and loses its pin) and is saved by its update, stored at once
// and sent through its lane. Completes once every update did: YES when the server took each.
void reSort(const std::vector<QXTodoRequestModel::ItemPtr>& items, const std::string& noteId,
            bool unpin, QXTodoRequestModel::ReplyBlock done) {
    std::vector<ItemPtr> rows;
    bool allStored = true;
    std::int64_t position = 0;
    // Null entries take no position and do not spoil the result: A, null, B places A at 1 and B at
    // 2.
    for (const auto& item : items) {
        if (!item) continue;
        // Counted before the lookup, so an item no longer stored still uses up its place: with the
        // second of three gone, the others get 1 and 3, and the result is NO.
        ++position;
        ItemPtr row = storedItem(noteId, item->chunk_id);
        if (!row) {
            allStored = false; // deleted meanwhile: nothing left to place
            continue;
        }
        row->sort = position;
        if (unpin) {
            row->top = "off";
            row->top_at = 0;
        }
        rows.push_back(std::move(row));
    }
    QXOnce<bool, const qx::Value&> once(std::move(done));
    // Without rows no update would ever report, so the answer is given here: YES for an empty
    // array, NO when its items were all gone.
    if (rows.empty()) return once(allStored, qx::Value());
    // Needs the number of rows up front, which is why all rows are gathered before the first
    // update starts. Three rows mean three reports before the completion runs, and a missing item
    // turns the result to NO even if all three succeed.
    auto finish = QXCountdown(rows.size(),
                              [once, allStored](bool ok) { once(ok && allStored, qx::Value()); });
    for (const auto& row : rows)
        Items::update(row, [finish](bool ok, const ItemPtr&) { finish(ok); });
}
} // namespace

// What the shared item templates call for a body; a create carries note_id and create_at, an
// update neither.
qx::Dictionary QXTodoItemTraits::body(Item& item, bool creation) {
    return itemFieldSet(item, creation, creation);
}

// The same field set for callers outside the templates. It can fill constant_at on the item passed
// in.
qx::Dictionary QXTodoRequestModel::chunkBody(QXTodoChunksModel& item, bool creation) {
    return itemFieldSet(item, creation, creation);
}

void QXTodoRequestModel::loadTodoChunksNote_id(const std::string& noteId,
                                               ReplyBlock completeBlock) {
    Items::fetchOfNote(noteId, std::move(completeBlock));
}

void QXTodoRequestModel::loadTodoChunkChunk_id(const std::string& chunkId,
                                               ItemBlock completeBlock) {
    Items::fetch(chunkId, std::move(completeBlock));
}

void QXTodoRequestModel::loadTodoChunkCreateChunkModel(ItemPtr item, ItemBlock completeBlock) {
    Items::create(std::move(item), std::move(completeBlock));
}

void QXTodoRequestModel::loadTodoChunkUpdateChunkModel(ItemPtr item, ItemBlock completeBlock) {
    Items::update(std::move(item), std::move(completeBlock));
}

void QXTodoRequestModel::loadTodoChunkUpdateTopChunkModel(ItemPtr item, ItemBlock completeBlock) {
    // An item the server does not know yet has nothing to change there, so it is created instead;
    // the field set of a create already holds top and top_at, so the pin goes along.
    if (!item || item->isLocal) return Items::create(std::move(item), std::move(completeBlock));
    qx::Dictionary body;
    QXRecordRequest::setTextOr(body, "top", item->top, "off");
    QXRecordRequest::setInt(body, "top_at", item->top_at);
    Items::putChange("/top", std::move(item), std::move(body), std::move(completeBlock));
}

// The check button's change: the done flag with its doer and times, written onto the stored
// row and saved by the item's update, which stamps a change of the flag.
void QXTodoRequestModel::loadTodoChunkUpdateDoneChunkModel(ItemPtr item, ItemBlock completeBlock) {
    ItemPtr row = item ? storedItem(item->note_id, item->chunk_id) : nullptr;
    // Without a live row nothing is saved, and the caller gets its own copy back with NO.
    if (!row) return completeBlock ? completeBlock(false, item) : void();
    // Only the fields that belong to the flag are copied, so text, order or rule changed on the
    // stored row since the caller read its copy are kept.
    row->done = item->done;
    row->done_at = item->done_at;
    row->closed = item->closed;
    row->doer_id = item->doer_id;
    row->doer_nickname = item->doer_nickname;
    row->doer_username = item->doer_username;
    // A copy read before the row took a later flag change keeps its older time: the later one
    // wins (QXDoneFlagOrder).
    row->done_change_at = item->done_change_at;
    Items::update(std::move(row), std::move(completeBlock));
}

void QXTodoRequestModel::loadTodoChunkUpdateConstantAtChunkModel(ItemPtr item,
                                                                 ItemBlock completeBlock) {
    // As with the pin, a local item is created instead; setRepeatKeys puts constant_at into the
    // body for every pattern it handles.
    if (!item || item->isLocal) return Items::create(std::move(item), std::move(completeBlock));
    qx::Dictionary body;
    QXRecordRequest::setText(body, "chunk_id", item->chunk_id);
    QXRecordRequest::setText(body, "constant_at", item->constant_at);
    Items::putChange("/constant_at", std::move(item), std::move(body), std::move(completeBlock));
}

void QXTodoRequestModel::loadDeleteChunkModel(ItemPtr item, ReplyBlock completeBlock) {
    Items::removeMarked(std::move(item), std::move(completeBlock));
}

// Looks only at the two ids, so an older copy of the item gives the same answer as the stored row.
bool QXTodoRequestModel::isChunkDeleteOpen(const QXTodoChunksModel& item) {
    return QXItemDeleteMark<QXTodoItemTraits>::isMarked(item.note_id, item.chunk_id);
}

// Positions only: top and top_at of the stored rows stay as they are.
void QXTodoRequestModel::loadUpdateSortChunksArray(const std::vector<ItemPtr>& items,
                                                   const std::string& noteId,
                                                   ReplyBlock completeBlock) {
    reSort(items, noteId, false, std::move(completeBlock));
}

// Sets top to "off" and top_at to 0 along with the position, so each row needs one update instead
// of two.
void QXTodoRequestModel::loadUpdateSortAndTopChunksArray(const std::vector<ItemPtr>& items,
                                                         const std::string& noteId,
                                                         ReplyBlock completeBlock) {
    reSort(items, noteId, true, std::move(completeBlock));
}
