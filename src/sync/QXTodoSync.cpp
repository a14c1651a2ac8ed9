/*
 * Brings to-do notes and items up to date in both directions. Two kind structs describe notes and
 * items to the shared pull and push templates: paths, reply keys, queue names and how one record
 * is created or updated. A push sends its records through the ordinary create and update requests,
 * so a change made offline takes the same way as one made on screen. Before either push, deletes
 * still without an answer are settled. Order matters between the kinds: notes are pulled before
 * items, and should be pushed before them.
 */
#include "sync/QXItemDeleteMark.h"
#include "sync/QXPendingPush.h"
#include "sync/QXSettleThenPush.h"
#include "sync/QXSyncBranches.h"
#include "sync/QXSyncKinds.h"
#include "sync/QXTodoRequestModel.h"
#include "sync/QXTodoTraits.h"
#include "sync/QXWatermarkPull.h"

// The watermark pulls and the pushes of to-do notes and their items.
namespace {
using Kind = QXLatestUpdateTimeModel::Kind;

// The notes' side of the templates. Its queue names differ from those of the items, for pulls and
// pushes alike.
struct TodoKind : QXSyncNoteKind<QXTodoModel, QXTodoChunksModel, Kind::Todo> {
    static constexpr const char* kNoteType = "todo_note";
    static constexpr const char* kPath = "/upgrade/todo_notes";
    static constexpr const char* kReplyKey = "notes";
    static constexpr const char* kPullQueue = "todo.latest.queue";
    static constexpr const char* kPushQueue = "todo.snc.queue";
    static constexpr bool kUploadsPictures = false;

    static void create(std::shared_ptr<Record> note, std::function<void(bool)> done) {
        // The push needs only the outcome, so the reply and the note are dropped and the bare
        // result is passed on.
        QXTodoRequestModel::loadTodoCreateTodoModel(
            std::move(note), [done](bool ok, const qx::Value&, auto) { done(ok); });
    }
    static void update(std::shared_ptr<Record> note, std::function<void(bool)> done) {
        QXTodoRequestModel::loadTodoUpdateTodoModel(
            std::move(note), [done](bool ok, const qx::Value&, auto) { done(ok); });
    }
};

struct TodoChunksKind : QXSyncItemKind<QXTodoChunksModel, QXTodoModel, Kind::TodoChunks> {
    static constexpr const char* kNoteType = "todo_note";
    static constexpr const char* kPath = "/upgrade/todo_chunks";
    static constexpr const char* kReplyKey = "chunks";
    static constexpr const char* kPullQueue = "todoChunks.latest.queue";
    static constexpr const char* kPushQueue = "chunks.snc.queue";
    static constexpr bool kUploadsPictures = true;

    // The pull before a push of items: the notes, then their items, as every pull of items.
    static void pullWithNotes(std::function<void(bool)> done) {
        QXTodoRequestModel::loadLatestTodoAndTodoChunksCompleteBlock(std::move(done));
    }
    // Notes alone, without the items that pullWithNotes would fetch after them.
    static void pullNotes(std::function<void(bool)> done) {
        QXTodoRequestModel::loadLatestTodoCompleteBlock(std::move(done));
    }
    static void create(std::shared_ptr<Record> item, std::function<void(bool)> done) {
        QXTodoRequestModel::loadTodoChunkCreateChunkModel(std::move(item),
                                                          [done](bool ok, auto) { done(ok); });
    }
    static void update(std::shared_ptr<Record> item, std::function<void(bool)> done) {
        QXTodoRequestModel::loadTodoChunkUpdateChunkModel(std::move(item),
                                                          [done](bool ok, auto) { done(ok); });
    }
};
} // namespace

void QXTodoRequestModel::loadLatestTodoCompleteBlock(SyncBlock completeBlock) {
    QXWatermarkPull<TodoKind>::run(std::move(completeBlock));
}

// Pulls items only. Where the notes may be behind too, the combined pull below keeps the needed
// order.
void QXTodoRequestModel::loadLatestTodoChunksCompleteBlock(SyncBlock completeBlock) {
    QXWatermarkPull<TodoChunksKind>::run(std::move(completeBlock));
}

void QXTodoRequestModel::loadLatestTodoAndTodoChunksCompleteBlock(SyncBlock completeBlock) {
    // The notes first: a note's deletion takes its items into its recycle record before the
    // items' own deletions could drop them.
    QXSyncBranches::run(
        "todoAndTodoChunks.latest.queue",
        {QXSyncBranches::then(loadLatestTodoCompleteBlock, loadLatestTodoChunksCompleteBlock)},
        std::move(completeBlock));
}

void QXTodoRequestModel::loadSncLocalDispatchTodoCompleteBlock(SyncBlock completeBlock) {
    // Deletes the user decided and the server never confirmed go first.
    QXSettleThenPush(
        settleNoteDeletes,
        [](SyncBlock pushed) { QXPendingPush<TodoKind>::run(std::move(pushed)); },
        std::move(completeBlock));
}

void QXTodoRequestModel::loadSncLocalDispatchTodoChunksCompleteBlock(SyncBlock completeBlock) {
    // Items whose delete was never answered are deleted again first (QXItemDeleteMark).
    QXItemDeleteMark<QXTodoItemTraits>::settleThenPush(
        [](const std::string& chunkId, std::function<void()> then) {
            // The outcome of the fetch is ignored on purpose: `then` runs either way, so one
            // failed question does not hold up the settling or the push behind it.
            QXTodoRequestModel::loadTodoChunkChunk_id(chunkId,
                                                      [then](bool, const auto&) { then(); });
        },
        [](SyncBlock pushed) { QXPendingPush<TodoChunksKind>::run(std::move(pushed)); },
        std::move(completeBlock));
}
