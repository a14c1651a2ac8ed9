#include "ProcessSettle.h"

#include "model/QXNoteDatabase.h"
#include "platform/dispatch/MainLoop.h"
#include "storage/orm/DBHelper.h"
#include "sync/QXHttpsRequest.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <filesystem>

namespace shellbench {
namespace {

constexpr int kGuardMillis = 20;
constexpr int kMaxSettlePumps = 5000;

// Waits until no database block of the current file runs (the helper's lock is free).
void waitForDatabaseQueue() {
    if (!std::filesystem::exists(QXNoteDatabase::databasePath())) return;
    if (auto helper = QXNoteDatabase::getUsingDBHelper()) helper->executeDB([](SQLDatabase&) {});
}

// Until the shared settle of the sync layer is available: cancel, pump, repeat until no
// request is in flight.
bool settleRequests(const std::function<void()>& pump, int maxPumps) {
    for (int i = 0; i < maxPumps; ++i) {
        QXHttpsRequest::cancelAllRequest();
        if (QXHttpsRequest::requestsInFlight() == 0) return true;
        pump();
    }
    return QXHttpsRequest::requestsInFlight() == 0;
}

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
    bool settled = false;
    // Work the last requests' endings started (a next step, a database write) may start more.
    for (int pass = 0; pass < 10 && !settled; ++pass) {
        if (!settleRequests(
                [] {
                    pumpOnce();
                    drainEvents();
                },
                kMaxSettlePumps))
            return false;
        waitForDatabaseQueue();
        drainEvents();
        settled = QXHttpsRequest::requestsInFlight() == 0;
    }
    return settled;
}

} // namespace shellbench
