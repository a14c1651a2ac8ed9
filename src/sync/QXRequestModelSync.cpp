// The synchronisation of every note kind at once: push-all, pull-all and the full download.
#include "sync/QXRequestModel.h"

#include "sync/QXCommonRequestModel.h"
#include "sync/QXFullDownload.h"
#include "sync/QXSyncBranches.h"
#include "sync/QXTimelineRequestModel.h"
#include "sync/QXTodoRequestModel.h"

void QXRequestModel::loadSncLocalDispatchAllNoteCompleteBlock(DoneBlock completeBlock) {
    // Three kinds in parallel; within a kind the notes go before their items, so an item of a
    // note made offline is sent under the note's server id.
    QXSyncBranches::run(
        "note.snc.queue",
        {[](DoneBlock done) {
             QXCommonRequestModel::loadSncLocalDispatchCommonCompleteBlock(done);
         },
         QXSyncBranches::then(
             [](DoneBlock done) {
                 QXTodoRequestModel::loadSncLocalDispatchTodoCompleteBlock(done);
             },
             [](DoneBlock done) {
                 QXTodoRequestModel::loadSncLocalDispatchTodoChunksCompleteBlock(done);
             }),
         QXSyncBranches::then(
             [](DoneBlock done) {
                 QXTimelineRequestModel::loadSncLocalDispatchTimelineCompleteBlock(done);
             },
             [](DoneBlock done) {
                 QXTimelineRequestModel::loadSncLocalDispatchTimelineChunksCompleteBlock(done);
             })},
        std::move(completeBlock));
}

void QXRequestModel::loadLatestDispatchAllNoteCompleteBlock(DoneBlock completeBlock) {
    QXSyncBranches::run(
        "note.latest.queue",
        {[](DoneBlock done) { QXCommonRequestModel::loadLatestCommonCompleteBlock(done); },
         [](DoneBlock done) { QXTodoRequestModel::loadLatestTodoAndTodoChunksCompleteBlock(done); },
         [](DoneBlock done) {
             QXTimelineRequestModel::loadLatestTimelineAndTimelineChunksCompleteBlock(done);
         }},
        std::move(completeBlock));
}

void QXRequestModel::loadAllNoteProgressBlock(ProgressBlock progressBlock,
                                              DoneBlock completeBlock) {
    QXFullDownload::start(std::move(progressBlock), std::move(completeBlock));
}
