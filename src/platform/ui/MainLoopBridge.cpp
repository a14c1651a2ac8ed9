#include "platform/ui/MainLoopBridge.h"

#include "platform/dispatch/MainLoop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <atomic>

namespace qx::ui {
namespace {

// One drain request in flight at a time: wakes that arrive while one is queued are covered by
// it, because the flag is cleared before the drain starts.
std::atomic<bool> gDrainQueued{false};
std::atomic<bool> gInstalled{false};

void scheduleDrain() {
    if (gDrainQueued.exchange(true)) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        gDrainQueued = false;
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [] {
            gDrainQueued = false;
            dispatch::MainLoop::drain();
        },
        Qt::QueuedConnection);
}

} // namespace

void MainLoopBridge::install() {
    dispatch::MainLoop::bindToCurrentThread();
    gInstalled = true;
    dispatch::MainLoop::setWaker(scheduleDrain);
    scheduleDrain(); // whatever was queued before the bridge existed
}

void MainLoopBridge::uninstall() {
    dispatch::MainLoop::setWaker({});
    gInstalled = false;
}

bool MainLoopBridge::isInstalled() {
    return gInstalled;
}

} // namespace qx::ui
