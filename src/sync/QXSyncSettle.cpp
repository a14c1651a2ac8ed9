#include "sync/QXSyncSettle.h"

#include "model/QXNoteDatabase.h"
#include "storage/orm/DBHelper.h"
#include "sync/QXHttpsRequest.h"

bool QXSyncSettle(const std::function<void()>& pump, int maxPumps) {
    int pumps = 0;
    int quietRounds = 0;
    // Two quiet rounds in a row: a chain step that ended in the first may start its next one.
    while (quietRounds < 2) {
        if (pumps >= maxPumps) return false;
        QXHttpsRequest::cancelAllRequest();
        pump();
        ++pumps;
        if (QXHttpsRequest::requestsInFlight() > 0) {
            quietRounds = 0;
            continue;
        }
        // A barrier: the database queue runs everything queued before this block.
        if (auto helper = QXNoteDatabase::getUsingDBHelper()) helper->executeDB([](auto&) {});
        pump();
        ++pumps;
        quietRounds = QXHttpsRequest::requestsInFlight() == 0 ? quietRounds + 1 : 0;
    }
    return true;
}
