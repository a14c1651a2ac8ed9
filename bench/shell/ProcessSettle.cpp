#include "ProcessSettle.h"

#include "model/QXNoteDatabase.h"
#include "platform/dispatch/MainLoop.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXSyncSettle.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <filesystem>

namespace shellbench {
namespace {

constexpr int kGuardMillis = 20;
// About 100 s of guarded pumps.
constexpr int kMaxSettlePumps = 5000;

} // namespace

void drainEvents() {
    for (int round = 0; round < 1000; ++round) {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
        if (qx::dispatch::MainLoop::drain() == 0) break;
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void pumpOnce() {
    QTimer guard;
    guard.setSingleShot(true);
    guard.start(kGuardMillis);
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    drainEvents();
}

bool pumpUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    QTimer guard;
    guard.start(kGuardMillis);
    while (!predicate()) {
        if (timer.elapsed() > limit.count()) return false;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool settleProcess() {
    drainEvents();
    // A HOME before its first sync has no database to wait for, and the settle's barrier
    // would make the file: there only requests could still be running.
    if (!std::filesystem::exists(QXNoteDatabase::databasePath()))
        return QXHttpsRequest::requestsInFlight() == 0;
    return QXSyncSettle(pumpOnce, kMaxSettlePumps);
}

} // namespace shellbench
