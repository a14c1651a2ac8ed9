#pragma once
#include "support/TempHome.h"

#include "platform/dispatch/Clock.h"

#include "NotesServer.h"
#include "ObjectStoreServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QWidget;

namespace qx::test {

// The set-up of a test of the shell or the screens: a temporary HOME, the notes server (in
// memory) and the object store in-process on free ports with the client pointed at them, a
// device id of the test's own, and a manual clock for every timer of the dispatch library
// (advance() moves it). Requests travel over real loopback connections, so waiting for a reply
// pumps the Qt loop (pumpUntil), bounded by real time; nothing sleeps.
class AppTestFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // May be changed in a test's SetUp before calling AppTestFixture::SetUp.
    server::NotesServerOptions serverOptions;

    TempHome home;
    std::unique_ptr<server::NotesServer> server;
    std::unique_ptr<server::ObjectStoreServer> store;
    std::shared_ptr<dispatch::ManualClock> clock;

    // An account made on the server by createAccount().
    std::string username = "13800138000";
    std::string password = "secret-Pass1";
    std::string createAccount();

    // Paths of the requests the notes server received, in order (every method).
    std::vector<std::string> requestLog() const;
    void clearRequestLog();

    // Runs posted Qt events and main-queue blocks until none are left (no time passes).
    static void settle();
    // Pumps the Qt loop (which drains the main queue) until the predicate holds; false after
    // the real-time limit.
    static bool pumpUntil(const std::function<bool()>& predicate,
                          std::chrono::milliseconds limit = std::chrono::seconds(15));
    // Moves the manual clock in steps of at most 100 ms, settling after each step.
    void advance(std::chrono::milliseconds by);
    // Top-level widgets that are visible now.
    static std::vector<QWidget*> visibleWindows();

private:
    mutable std::mutex logMutex_;
    std::vector<std::string> log_;
};

} // namespace qx::test
