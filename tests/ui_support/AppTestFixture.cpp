/*
 * Starts the notes server and the object store in this process, points the client at them, and
 * replaces the process-wide clock and screen registry. A test then deals with two kinds of time:
 * replies arrive in real time, waited for with pumpUntil(), while dispatch timers move only
 * through advance(). Tear-down closes the windows and lets running chains end while the servers
 * still answer, and only then stops them and resets the shared state.
 */
#include "ui_support/AppTestFixture.h"

#include "ui_support/EventPump.h"

#include "platform/foundation/Date.h"
#include "platform/ui/Application.h"
#include "screens/QXScreenLibraries.h"
#include "screens/interfaces/QXScreenRegistry.h"
#include "sync/QXDeviceHeaders.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXServerAddress.h"
#include "sync/QXSyncSettle.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

namespace qx::test {
namespace {
// Runs the event loop for a bounded time, handling events as they arrive.
void runEventsFor(int milliseconds) {
    // Blocks for the whole time, so replies still on their way can arrive; settle() alone returns
    // as soon as nothing is queued.
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}
} // namespace

void AppTestFixture::SetUp() {
    setenv(QXDeviceHeaders::kDeviceIdVariable, "test-device-A", 1);
    // Set before the server is built from these options, and replaces an onRequest the test put
    // there. The log has a mutex because the server calls this while the test's thread may be
    // reading.
    serverOptions.onRequest = [this](const std::string& path) {
        std::lock_guard lock(logMutex_);
        log_.push_back(path);
    };
    server = std::make_unique<server::NotesServer>(serverOptions);
    ASSERT_TRUE(server->start()) << server->error();
    server::ObjectStoreOptions storeOptions;
    storeOptions.dataDir = home.file("objectstore");
    store = std::make_unique<server::ObjectStoreServer>(storeOptions);
    std::string storeError;
    ASSERT_TRUE(store->start(&storeError)) << storeError;
    // Follows the start because the store's port is free-chosen.
    setenv("QX_OBJECTSTORE_ENDPOINT", store->virtualHostEndpoint().c_str(), 1);
    ASSERT_TRUE(QXServerAddress::setNotesServerBaseURL(server->baseURL()));
    ASSERT_TRUE(QXServerAddress::setStoreLookupBaseURL(server->baseURL()));
    clock = std::make_shared<dispatch::ManualClock>();
    dispatch::Clock::setCurrent(clock);
    clearRequestLog();
    // The screens as the program registers them; a test may replace factories afterwards.
    QXScreenRegistry::shared() = QXScreenRegistry{};
    QXRegisterScreenLibraries(QXScreenRegistry::shared());
}

void AppTestFixture::TearDown() {
    // Only closed here; the widgets are deleted further down, after the chains that may still use
    // them have ended.
    for (QWidget* w : QApplication::topLevelWidgets())
        w->close();
    settle();
    // Chains a test left running end before HOME (and the database in it) goes.
    EXPECT_TRUE(QXSyncSettle(
        [] {
            // Each round gives replies 20 ms of real time, then runs what they queued.
            runEventsFor(20);
            settle();
        },
        1000));
    // Idle keep-alive connections would hold the server's stop until they time out.
    QXHttpsRequest::resetConnections();
    ui::Application::setDelegate(nullptr);
    QXScreenRegistry::shared() = QXScreenRegistry{};
    for (QWidget* w : QApplication::topLevelWidgets())
        w->deleteLater();
    // Carries out the deletions just posted, before the servers stop and the manual clock goes.
    settle();
    if (server) server->stop();
    if (store) store->stop();
    dispatch::Clock::setCurrent(nullptr);
    Date::setWallClock(nullptr);
    unsetenv("QX_OBJECTSTORE_ENDPOINT");
    unsetenv(QXDeviceHeaders::kDeviceIdVariable);
}

std::string AppTestFixture::createAccount() {
    return server->createAccount(username, password);
}

std::vector<std::string> AppTestFixture::requestLog() const {
    std::lock_guard lock(logMutex_);
    return log_;
}

void AppTestFixture::clearRequestLog() {
    std::lock_guard lock(logMutex_);
    log_.clear();
}

void AppTestFixture::settle() {
    settleEvents();
}

bool AppTestFixture::pumpUntil(const std::function<bool()>& predicate,
                               std::chrono::milliseconds limit) {
    return pumpEventsUntil(predicate, limit);
}

void AppTestFixture::advance(std::chrono::milliseconds by) {
    using namespace std::chrono_literals;
    // Work already queued may start timers, so it runs before the clock moves.
    settle();
    while (by > 0ms) {
        // 250 ms becomes steps of 100, 100 and 50. Settling between them lets a timer started by
        // the first step's work count from 100 ms and still fire within the same call; one single
        // jump would start it at 250. Zero or less only settles.
        auto step = std::min<std::chrono::milliseconds>(by, 100ms);
        clock->advance(step);
        by -= step;
        settle();
    }
}

std::vector<QWidget*> AppTestFixture::visibleWindows() {
    std::vector<QWidget*> shown;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) shown.push_back(w);
    return shown;
}

} // namespace qx::test
