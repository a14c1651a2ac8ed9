/*
 * Describes timeline notes and their items as two kinds and hands them to the shared pull and push
 * templates. A pull runs from the kind's own watermark; a push first settles deletes that are
 * still open and then sends the pending rows. The create and update of each kind lead back to the
 * single-record requests of QXTimelineRequestModel, so a row sent by a push is stored and
 * acknowledged by the same code as one sent on its own.
 */
#include "sync/QXItemDeleteMark.h"
#include "sync/QXPendingPush.h"
#include "sync/QXSettleThenPush.h"
#include "sync/QXSyncBranches.h"
#include "sync/QXSyncKinds.h"
#include "sync/QXTimelineRequestModel.h"
#include "sync/QXTimelineTraits.h"
#include "sync/QXWatermarkPull.h"

// The watermark pulls and the pushes of timeline notes and their items.
namespace {
using Kind = QXLatestUpdateTimeModel::Kind;

// The base supplies the record types, the key by note id and the watermark field; this adds the
// paths, labels and requests. A note never waits for another record, unlike an item.
struct TimelineKind : QXSyncNoteKind<QXTimelineModel, QXTimelineChunksModel, Kind::Timeline> {
    static constexpr const char* kNoteType = "timeline_note";
    static constexpr const char* kPath = "/timeline_notes";
    static constexpr const char* kReplyKey = "notes";
    static constexpr const char* kPullQueue = "timeline.latest.queue";
    static constexpr const char* kPushQueue = "timeline.snc.queue";
    static constexpr bool kUploadsPictures = false;

    // Narrows the completion to the outcome: the reply and the note are dropped. done is called
    // without a test, so it must not be empty.
    static void create(std::shared_ptr<Record> note, std::function<void(bool)> done) {
        QXTimelineRequestModel::loadTimelineCreateTimelineModel(
            std::move(note), [done](bool ok, const qx::Value&, auto) { done(ok); });
    }
    static void update(std::shared_ptr<Record> note, std::function<void(bool)> done) {
        QXTimelineRequestModel::loadTimelineUpdateTimelineModel(
            std::move(note), [done](bool ok, const qx::Value&, auto) { done(ok); });
    }
};

// Passing the note model to the base lets it hold back an item whose note still has isLocal = 1.
// An item is found by note id and chunk id together, and lacks an id when either is empty.
struct TimelineChunksKind
    : QXSyncItemKind<QXTimelineChunksModel, QXTimelineModel, Kind::TimelineChunks> {
    static constexpr const char* kNoteType = "timeline_note";
    static constexpr const char* kPath = "/timeline_chunks";
    static constexpr const char* kReplyKey = "chunks";
    static constexpr const char* kPullQueue = "timelineChunks.latest.queue";
    static constexpr const char* kPushQueue = "chunks.snc.queue";
    static constexpr bool kUploadsPictures = true;

    // The pull before a push of items: the notes, then their items, as every pull of items.
    static void pullWithNotes(std::function<void(bool)> done) {
        QXTimelineRequestModel::loadLatestTimelineAndTimelineChunksCompleteBlock(std::move(done));
    }
    static void pullNotes(std::function<void(bool)> done) {
        QXTimelineRequestModel::loadLatestTimelineCompleteBlock(std::move(done));
    }
    static void create(std::shared_ptr<Record> item, std::function<void(bool)> done) {
        QXTimelineRequestModel::loadTimelineChunkCreateChunkModel(
            std::move(item), [done](bool ok, auto) { done(ok); });
    }
    static void update(std::shared_ptr<Record> item, std::function<void(bool)> done) {
        QXTimelineRequestModel::loadTimelineChunkUpdateChunkModel(
            std::move(item), [done](bool ok, auto) { done(ok); });
    }
};
} // namespace

void QXTimelineRequestModel::loadLatestTimelineCompleteBlock(SyncBlock completeBlock) {
    QXWatermarkPull<TimelineKind>::run(std::move(completeBlock));
}

void QXTimelineRequestModel::loadLatestTimelineChunksCompleteBlock(SyncBlock completeBlock) {
    // Items have a watermark separate from the notes', so either pull can move on while the other
    // fails. Called alone, this does not bring the notes in first; the combined pull does.
    QXWatermarkPull<TimelineChunksKind>::run(std::move(completeBlock));
}

// Both pulls form a single branch, so they run one after the other. The items are pulled even when
// the notes reported NO, but the result is then NO: notes NO and items YES completes with NO.
void QXTimelineRequestModel::loadLatestTimelineAndTimelineChunksCompleteBlock(
    SyncBlock completeBlock) {
    // The notes first: a note's deletion takes its items into its recycle record before the
    // items' own deletions could drop them.
    QXSyncBranches::run("timelineAndTimelineChunks.latest.queue",
                        {QXSyncBranches::then(loadLatestTimelineCompleteBlock,
                                              loadLatestTimelineChunksCompleteBlock)},
                        std::move(completeBlock));
}

// The push is handed over as a function rather than started here, so that it can wait for the
// settling.
void QXTimelineRequestModel::loadSncLocalDispatchTimelineCompleteBlock(SyncBlock completeBlock) {
    // Deletes the user decided and the server never confirmed go first.
    QXSettleThenPush(
        settleNoteDeletes,
        [](SyncBlock pushed) { QXPendingPush<TimelineKind>::run(std::move(pushed)); },
        std::move(completeBlock));
}

void QXTimelineRequestModel::loadSncLocalDispatchTimelineChunksCompleteBlock(
    SyncBlock completeBlock) {
    // Items whose delete was never answered are deleted again first (QXItemDeleteMark).
    QXItemDeleteMark<QXTimelineItemTraits>::settleThenPush(
        [](const std::string& chunkId, std::function<void()> then) {
            // Continues whatever the fetch reports, so an item that cannot be fetched does not
            // hold up the rest of the chain.
            QXTimelineRequestModel::loadTimelineChunkChunk_id(
                chunkId, [then](bool, const auto&) { then(); });
        },
        [](SyncBlock pushed) { QXPendingPush<TimelineChunksKind>::run(std::move(pushed)); },
        std::move(completeBlock));
}
