#include "sync/QXSyncSettle.h"

#include "model/QXNoteDatabase.h"
#include "storage/orm/DBHelper.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXPictureUploader.h"
#include "sync/QXOutboxSender.h"

namespace {
// Requests and picture uploads still running, and updates waiting for the one before them.
bool busy() {
    return QXHttpsRequest::requestsInFlight() > 0 || QXOutboxSender::waiting() > 0 ||
           QXPictureUploader::uploadsInFlight() > 0;
}

// The database queue runs everything queued before this call.
void databaseBarrier() {
    if (auto helper = QXNoteDatabase::getUsingDBHelper()) helper->executeDB([](auto&) {});
}
} // namespace

bool QXSyncSettle(const std::function<void()>& pump, int maxPumps) {
    int pumps = 0;
    int quietRounds = 0;
    // Two quiet rounds in a row: a chain step that ended in the first may start its next one.
    while (quietRounds < 2) {
        if (pumps >= maxPumps) {
            // Still busy: what was queued on the database is written all the same, so that a
            // caller that must end now loses nothing stored.
            databaseBarrier();
            return false;
        }
        QXHttpsRequest::cancelAllRequest();
        QXPictureUploader::cancelUploads();
        pump();
        ++pumps;
        if (busy()) {
            quietRounds = 0;
            continue;
        }
        databaseBarrier();
        pump();
        ++pumps;
        quietRounds = busy() ? 0 : quietRounds + 1;
    }
    return true;
}
