// The synchronisation of every note kind at once: push-all, pull-all and the full download.
#include "sync/QXRequestModel.h"

#include "platform/dispatch/Queue.h"
#include "sync/QXFullDownload.h"

// First cut: the per-kind pushes and pulls join here as they land; until then nothing is sent
// and the outcome says so.
void QXRequestModel::loadSncLocalDispatchAllNoteCompleteBlock(DoneBlock completeBlock) {
    qx::dispatch::Queue::concurrent("note.snc.queue")->async([completeBlock] {
        if (completeBlock) completeBlock(false);
    });
}

void QXRequestModel::loadLatestDispatchAllNoteCompleteBlock(DoneBlock completeBlock) {
    qx::dispatch::Queue::concurrent("note.latest.queue")->async([completeBlock] {
        if (completeBlock) completeBlock(false);
    });
}

void QXRequestModel::loadAllNoteProgressBlock(ProgressBlock progressBlock,
                                              DoneBlock completeBlock) {
    QXFullDownload::start(std::move(progressBlock), std::move(completeBlock));
}
