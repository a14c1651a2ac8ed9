/*
 * Describes common notes to the generic pull and push templates and starts both. The push hands
 * pending notes back to the create and update requests of QXCommonRequestModel, so an offline
 * change is sent by the same code as a direct one. Owed deletes are settled ahead of that push.
 */
#include "sync/QXCommonRequestModel.h"
#include "sync/QXPendingPush.h"
#include "sync/QXSettleThenPush.h"
#include "sync/QXSyncKinds.h"
#include "sync/QXWatermarkPull.h"

// The watermark pull and the push of common notes.
namespace {
struct CommonKind : QXSyncNoteKind<QXCommonModel, void, QXLatestUpdateTimeModel::Kind::Common> {
    static constexpr const char* kNoteType = "common_note";
    // The sync uses the plural path; the requests for one note go to "/common_note".
    static constexpr const char* kPath = "/common_notes";
    static constexpr const char* kReplyKey = "notes";
    static constexpr const char* kPullQueue = "common.latest.queue";
    static constexpr const char* kPushQueue = "common.snc.queue";
    static constexpr bool kUploadsPictures = true;

    static void create(std::shared_ptr<Record> note, std::function<void(bool)> done) {
        // The push needs the success flag alone, so the reply and the note are dropped. done is
        // called untested and must not be empty.
        QXCommonRequestModel::loadCommonCreateModel(
            std::move(note), [done](bool ok, const qx::Value&, auto) { done(ok); });
    }
    static void update(std::shared_ptr<Record> note, std::function<void(bool)> done) {
        QXCommonRequestModel::loadUpdateCommon(
            std::move(note), [done](bool ok, const qx::Value&, auto) { done(ok); });
    }
};
} // namespace

void QXCommonRequestModel::loadLatestCommonCompleteBlock(SyncBlock completeBlock) {
    QXWatermarkPull<CommonKind>::run(std::move(completeBlock));
}

void QXCommonRequestModel::loadSncLocalDispatchCommonCompleteBlock(SyncBlock completeBlock) {
    // Deletes the user decided and the server never confirmed go first.
    QXSettleThenPush(
        settleNoteDeletes,
        [](SyncBlock pushed) { QXPendingPush<CommonKind>::run(std::move(pushed)); },
        std::move(completeBlock));
}
