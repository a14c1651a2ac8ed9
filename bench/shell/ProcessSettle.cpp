#include "ProcessSettle.h"

#include "model/QXNoteDatabase.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXSyncSettle.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <filesystem>

namespace shellbench {
namespace {

constexpr int kGuardMillis = 20;
// About 100 s of guarded pumps.
constexpr int kMaxSettlePumps = 5000;

} // namespace

void pumpOnce() {
    QTimer guard;
    guard.setSingleShot(true);
    guard.start(kGuardMillis);
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    qx::test::settleEvents();
}

bool settleProcess() {
    qx::test::settleEvents();
    // A HOME before its first sync has no database to wait for, and the settle's barrier
    // would make the file: there only requests could still be running.
    if (!std::filesystem::exists(QXNoteDatabase::databasePath()))
        return QXHttpsRequest::requestsInFlight() == 0;
    return QXSyncSettle(pumpOnce, kMaxSettlePumps);
}

} // namespace shellbench
