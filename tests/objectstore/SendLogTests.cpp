// What a send writes to the client's log while logging is on.
#include "StoreFixture.h"

#include "objectstore/CSLog.h"
#include "objectstore/CSUtil.h"
#include "objectstore/log/CSDiagLog.h"
#include "platform/dispatch/Group.h"

#include <mutex>

using namespace cstest;

namespace {

// Keeps every line and tells when a line holding `awaited` arrives.
class WatchingLogger : public CSDiagAbstractLogger {
public:
    explicit WatchingLogger(std::string awaited)
        : CSDiagAbstractLogger("watching"), awaited_(std::move(awaited)) {}
    // The line is kept before the signal and under the same lock, so a woken test finds it in
    // lines().
    void logMessage(const CSDiagLogMessage& message) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(message.message);
        if (message.message.find(awaited_) != std::string::npos) seen.signal();
    }
    // Returns a copy, so a test can walk through it while other threads still log.
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    qx::dispatch::Semaphore seen{0};

private:
    std::string awaited_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class SendLogTests : public StoreFixture {
protected:
    // Logging stops first, then the queued lines are flushed while the loggers are still there to
    // take them, and only then are the loggers removed.
    void TearDown() override {
        CSLog::disableLog();
        CSDiagLog::flushLog();
        CSDiagLog::removeAllLoggers();
        CSLog::setFreeSpaceTest(nullptr);
        StoreFixture::TearDown();
    }
};

} // namespace

TEST_F(SendLogTests, ASendLogsTheNetworkStateAndTheOperator) {
    // Fixes the answer of the free space test, so the result does not depend on the machine's
    // disk.
    CSLog::setFreeSpaceTest([] { return true; });
    CSLog::enableLog();
    // The wait is for the operator line alone, so the network state line must have been logged
    // before it for the checks below to find both.
    auto watcher = std::make_shared<WatchingLogger>("Operator : ");
    CSDiagLog::addLogger(watcher);
    auto client = makeClient();
    ASSERT_FALSE(run(client->putObject(putRequest("logged", "body")))->error());
    ASSERT_TRUE(watcher->seen.wait(std::chrono::seconds(30)));
    bool state = false, op = false;
    for (const auto& line : watcher->lines()) {
        // Lines carry their level in front ("[Debug]: ...").
        state = state || line.find("NetWorkConnectedMsg : [network_state]: ") != std::string::npos;
        op = op || line.find("Operator : " + CSUtil::buildOperatorMsg()) != std::string::npos;
    }
    EXPECT_TRUE(state);
    EXPECT_TRUE(op);
}
