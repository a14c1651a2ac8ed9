/*
 * Alternates between Qt's events and the dispatch main queue, since work in either can add to the
 * other.
 */
#include "ui_support/EventPump.h"

#include "platform/dispatch/MainLoop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace qx::test {

void settleEvents() {
    // Stops once a drain ran nothing; the cap ends a chain that keeps queueing itself.
    for (int round = 0; round < 1000; ++round) {
        // Sent explicitly because processEvents() leaves deferred deletions pending.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
        if (dispatch::MainLoop::drain() == 0) break;
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool pumpEventsUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit,
                     int wakeMillis) {
    QElapsedTimer timer;
    timer.start();
    QTimer wake;
    wake.start(wakeMillis);
    settleEvents();
    while (!predicate()) {
        if (timer.elapsed() > limit.count()) return false;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        settleEvents();
    }
    return true;
}

} // namespace qx::test
