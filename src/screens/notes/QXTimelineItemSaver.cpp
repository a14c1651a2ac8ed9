#include "screens/notes/QXTimelineItemSaver.h"

#include "model/QXDate.h"
#include "platform/dispatch/Queue.h"
#include "sync/QXChangeCount.h"
#include "sync/QXCurrentNoteId.h"
#include "sync/QXItemConflictCopy.h"
#include "sync/QXNoteRows.h"
#include "sync/QXTimelineRequestModel.h"

QXTimelineItemSaver::ItemPtr QXTimelineItemSaver::stored(const Key& asked) {
    if (asked.chunk_id.empty()) return nullptr;
    // An item of a note whose create answered since it was read moved with the note.
    Key key = asked;
    key.note_id = QXCurrentNoteId::of(asked.note_id);
    // By the table's key when the note is known (its index serves), else by the item id.
    const DBWhere byId = key.note_id.empty()
                             ? DBWhere("chunk_id = ? and delete_at = 0", {qx::Value(key.chunk_id)})
                             : QXNoteRows::liveByItemKey(key.note_id, key.chunk_id);
    if (auto item = QXTimelineChunksModel::searchSingleWithWhere(byId)) return item;
    if (!key.note_id.empty())
        if (auto item = QXTimelineChunksModel::searchSingleWithWhere(
                DBWhere("chunk_id = ? and delete_at = 0", {qx::Value(key.chunk_id)})))
            return item;
    // A create answered since the item was read gave it the server's ids; its create time
    // stays.
    if (key.create_at == 0) return nullptr;
    auto items = QXTimelineChunksModel::searchWithWhere(
        DBWhere("create_at = ? and delete_at = 0", {qx::Value(key.create_at)}));
    return items.size() == 1 ? items.front() : nullptr;
}

QXTimelineItemSaver::Outcome QXTimelineItemSaver::saveContent(const Key& key,
                                                              const std::string& body,
                                                              const std::string& base,
                                                              Completion done) {
    auto item = stored(key);
    if (!item) return Outcome::Gone;
    if (item->content() == body) return Outcome::Unchanged;
    if (item->content() != base) {
        auto copy = QXItemConflictCopy::copyOf(*item);
        copy->setContent(body);
        QXTimelineRequestModel::loadTimelineChunkCreateChunkModel(copy,
                                                                  [done](bool ok, ItemPtr created) {
                                                                      if (done) done(ok, created);
                                                                  });
        return Outcome::KeptBeside;
    }
    item->setContent(body);
    return send(item, std::move(done));
}

QXTimelineItemSaver::Outcome QXTimelineItemSaver::storeContentLocally(const Key& key,
                                                                      const std::string& body) {
    auto item = stored(key);
    if (!item) return Outcome::Gone;
    if (item->content() == body) return Outcome::Unchanged;
    item->setContent(body);
    // A changed item keeps update_at, the server's stamp of the version the edit started from.
    if (item->isLocal) item->update_at = QXDate::nowMicrosecondsTimeInterval();
    return QXChangeCount::store(*item, QXRecordStore::byItemKey(item->note_id, item->chunk_id))
               ? Outcome::Saved
               : Outcome::Gone;
}

QXTimelineItemSaver::Outcome
QXTimelineItemSaver::saveRemind(const Key& key, const QXTimelineRemind& remind, Completion done) {
    auto item = stored(key);
    if (!item) return Outcome::Gone;
    QXTimelineChunksModel changed = *item;
    remind.storeIn(changed);
    if (changed.remind_year == item->remind_year && changed.remind_month == item->remind_month &&
        changed.remind_day == item->remind_day && changed.remind_hour == item->remind_hour &&
        changed.remind_minute == item->remind_minute && changed.remind_sms == item->remind_sms &&
        changed.remind_popup == item->remind_popup)
        return Outcome::Unchanged;
    *item = changed;
    return send(item, std::move(done));
}

QXTimelineItemSaver::Outcome QXTimelineItemSaver::send(ItemPtr item, Completion done) {
    if (item->isLocal) {
        // Its create is on its way or waits for the next push: both send the row as stored.
        item->update_at = QXDate::nowMicrosecondsTimeInterval();
        const bool ok =
            QXChangeCount::store(*item, QXRecordStore::byItemKey(item->note_id, item->chunk_id));
        // Completions come later, on the main queue, as a request's would.
        if (done) qx::dispatch::Queue::main()->async([done, ok, item] { done(ok, item); });
        return Outcome::Saved;
    }
    QXTimelineRequestModel::loadTimelineChunkUpdateChunkModel(item,
                                                              [done](bool ok, ItemPtr result) {
                                                                  if (done) done(ok, result);
                                                              });
    return Outcome::Saved;
}
