/*
 * Turns typed text into a new item of a timeline note, or turns it down. add resolves the note's
 * current id, checks that the note is still stored and lets its item count pick a verdict, before
 * it builds the row and hands it to the create request. Nothing is kept between calls, and a null
 * return means no create was started.
 */
#include "screens/notes/QXTimelineItemAdder.h"

#include "model/QXDate.h"
#include "model/QXTimelineModel.h"
#include "storage/kv/KVKeyValue.h"
#include "sync/QXCurrentNoteId.h"
#include "sync/QXNoteRows.h"
#include "sync/QXTimelineRequestModel.h"

QXTimelineItemAdder::Verdict QXTimelineItemAdder::verdict(std::int64_t itemCount) {
    // The higher limit is tested first, since a count of 500 also passes the lower test: 199 gives
    // Add, 200 AddWithAdvice, 500 Refuse.
    if (itemCount >= kStopCount) return Verdict::Refuse;
    if (itemCount >= kAdviceCount) return Verdict::AddWithAdvice;
    return Verdict::Add;
}

std::string QXTimelineItemAdder::body(const std::string& text) {
    qx::Dictionary entry;
    entry.set("type", 0);
    entry.set("text", text);
    qx::Dictionary root;
    root.set("version", "101");
    root.set("content", qx::Array{qx::Value(entry)});
    return KVKeyValue::kv_JSONString(qx::Value(root)).value_or("");
}

bool QXTimelineItemAdder::noteIsStored(const std::string& noteId) {
    return QXNoteRows::isLive<QXTimelineModel>(noteId);
}

std::shared_ptr<QXTimelineChunksModel> QXTimelineItemAdder::add(const Note& target,
                                                                const std::string& text,
                                                                const AlertBlock& alert,
                                                                ItemBlock completion) {
    if (text.empty() || target.note_id.empty()) return nullptr;
    // The note's id now: a create answered since the note was read re-keyed it.
    Note note = target;
    note.note_id = QXCurrentNoteId::of(target.note_id);
    // An item of a gone note would be created for a note the server no longer has.
    if (!noteIsStored(note.note_id)) {
        if (alert) alert(kNoteGoneMessage);
        return nullptr;
    }
    // The count is taken before the new item exists, so the item that brings a note from 199 to
    // 200 goes in without advice.
    const Verdict v =
        verdict(QXTimelineChunksModel::rowCountWithWhere(QXNoteRows::byNoteId(note.note_id)));
    if (v == Verdict::Refuse) {
        if (alert) alert(kStopMessage);
        return nullptr;
    }
    if (v == Verdict::AddWithAdvice && alert) alert(kAdviceMessage);
    auto item = std::make_shared<QXTimelineChunksModel>();
    item->note_id = note.note_id;
    item->setContent(body(text));
    item->team_id = note.team_id;
    item->team_role = note.team_role;
    item->create_at = QXDate::nowMicrosecondsTimeInterval();
    // Copied rather than read from the clock again, so a new item's two stamps are equal.
    item->update_at = item->create_at;
    // The create stores the pending row (temporary ids) before its request leaves or waits.
    QXTimelineRequestModel::loadTimelineChunkCreateChunkModel(
        item, [completion](bool ok, std::shared_ptr<QXTimelineChunksModel> made) {
            if (completion) completion(ok, made);
        });
    return item;
}
