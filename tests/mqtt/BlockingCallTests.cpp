// The session's blocking calls: made from another thread while the session runs on the main
// queue (or on a serial queue of its own), timed on the process clock, ended by a close.
#include "Mosquitto.h"
#include "SessionSupport.h"
#include "platform/dispatch/Clock.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace qx::test;
using namespace std::chrono_literals;

namespace {

// Runs fn on a thread of its own while the main loop (the session's queue) runs here.
template <class Fn> auto onWorker(Fn fn, std::chrono::milliseconds timeout = 20s) {
    auto result = std::async(std::launch::async, std::move(fn));
    // Polling with a zero wait keeps this thread free to run the main loop between checks. A plain
    // get() here would block the very queue the session needs to process its answer, and neither
    // side would go on.
    bool done = waitFor([&] { return result.wait_for(0s) == std::future_status::ready; }, timeout);
    EXPECT_TRUE(done) << "the blocking call did not return";
    // Throws because there is no result to return, and ASSERT macros work only in functions that
    // return void.
    if (!done) throw std::runtime_error("blocking call hangs");
    return result.get();
}

struct BlockingTest : ::testing::Test {
    TempHome home;
    // The clock is shared by the whole process, so a manual clock left in place would freeze the
    // timeouts of later tests. TearDown runs after a failed assertion too.
    void TearDown() override { qx::dispatch::Clock::setCurrent(nullptr); }
};

} // namespace

TEST_F(BlockingTest, EveryBlockingCallFromAnotherThreadAgainstMosquitto) {
    if (!Mosquitto::available()) GTEST_SKIP() << "mosquitto not installed";
    Mosquitto::Options options;
    options.verbose = false;
    Mosquitto broker(options);
    ASSERT_TRUE(broker.start());
    for (std::uint8_t level : {3, 4, 5}) {
        auto recorder = std::make_shared<SessionRecorder>();
        auto s = makeSession(broker.port(), level, recorder);
        EXPECT_TRUE(onWorker([&] { return s->connectAndWaitTimeout(10); })) << int(level);
        EXPECT_TRUE(onWorker([&] { return s->subscribeAndWaitToTopic("b/#", 2, 10); }));
        for (std::uint8_t qos : {0, 1, 2})
            EXPECT_TRUE(onWorker([&] {
                return s->publishAndWaitData(qx::dataFromString("m"), "b/x", false, qos, 10);
            })) << int(qos);
        // The session subscribed to "b/#" itself, so its own three publishes to "b/x" come back to
        // it.
        EXPECT_TRUE(waitFor([&] { return recorder->messages.size() == 3; }));
        EXPECT_TRUE(onWorker([&] { return s->unsubscribeAndWaitTopics({"b/#"}, 10); }));
        onWorker([&] {
            s->closeAndWait(0);
            return true;
        });
        EXPECT_EQ(s->status(), MQTTSessionStatusClosed);
        // Two, not three: a QoS 0 publish is never acknowledged, so only those at QoS 1 and 2 are
        // reported as delivered.
        EXPECT_EQ(recorder->delivered.size(), 2u);
    }
}

TEST_F(BlockingTest, SessionOnItsOwnQueueCalledFromTheMainThread) {
    if (!Mosquitto::available()) GTEST_SKIP() << "mosquitto not installed";
    Mosquitto::Options options;
    options.verbose = false;
    Mosquitto broker(options);
    ASSERT_TRUE(broker.start());
    auto queue = qx::dispatch::Queue::serial("test.mqtt.blocking");
    auto s = makeSession(broker.port(), 4, nullptr);
    // The session and its transport must be given the same queue, and before connecting, so that
    // their work stays in one serial order.
    s->queue = queue;
    std::static_pointer_cast<MQTTSocketTransport>(s->transport)->setQueue(queue);
    // No worker is needed here: the session runs on its own queue, so the main thread may block
    // without holding it up.
    ASSERT_TRUE(s->connectAndWaitTimeout(10));
    EXPECT_TRUE(s->subscribeAndWaitToTopic("own/q", 1, 10));
    EXPECT_TRUE(s->publishAndWaitData(qx::dataFromString("x"), "own/q", false, 2, 10));
    EXPECT_TRUE(s->unsubscribeAndWaitTopic("own/q", 10));
    s->closeAndWait(10);
    std::atomic<std::int64_t> status{-1};
    // Reads the status on the session's queue, after the work already queued there, instead of
    // racing with it from this thread.
    queue->sync([&] { status = s->status(); });
    EXPECT_EQ(status.load(), MQTTSessionStatusClosed);
}

TEST_F(BlockingTest, TimeoutRunsOnTheProcessClock) {
    auto clock = std::make_shared<qx::dispatch::ManualClock>();
    // Installed before the session is made, so the 30 second limit is measured on the manual
    // clock.
    qx::dispatch::Clock::setCurrent(clock);
    FakeBroker broker; // accepts, reads CONNECT, never answers
    auto s = makeSession(broker.port(), 4, nullptr);
    auto result = std::async(std::launch::async, [&] { return s->connectAndWaitTimeout(30); });
    ASSERT_TRUE(broker.nextPacket());
    EXPECT_TRUE(broker.silentFor(50ms));                       // real time passes...
    EXPECT_NE(result.wait_for(0s), std::future_status::ready); // ...the call still waits
    clock->advance(30s); // and ends once the process clock reaches its timeout
    // The limit of 5 real seconds is well below 30, so a timeout that ran on real time could not
    // pass this check.
    ASSERT_TRUE(waitFor([&] { return result.wait_for(0s) == std::future_status::ready; }, 5s));
    EXPECT_FALSE(result.get());
    s->closeWithDisconnectHandler(nullptr);
}

TEST_F(BlockingTest, OnlyTheMatchingAcknowledgementOrACloseEndsTheWait) {
    FakeBroker broker;
    auto s = makeSession(broker.port(), 4, nullptr);
    s->connect();
    ASSERT_TRUE(broker.acceptConnect());
    ASSERT_TRUE(waitFor([&] { return s->status() == MQTTSessionStatusConnected; }));

    auto subscribed =
        std::async(std::launch::async, [&] { return s->subscribeAndWaitToTopic("t", 1, 0); });
    auto sub = broker.expect(MQTTSubscribe);
    ASSERT_TRUE(sub);
    // Any identifier other than the one requested will do; at 65535 the cast wraps to 0, which
    // still differs.
    std::uint16_t other = static_cast<std::uint16_t>(sub->mid + 1);
    // A SUBACK by hand: type 0x90, three bytes to follow, the identifier with its high byte first,
    // then the granted QoS. If the request had identifier 1, this sends 90 03 00 02 01.
    broker.send({0x90, 0x03, static_cast<std::uint8_t>(other >> 8),
                 static_cast<std::uint8_t>(other & 0xFF), 0x01});
    EXPECT_TRUE(broker.silentFor(50ms));
    EXPECT_NE(subscribed.wait_for(0s), std::future_status::ready);
    broker.send({0x90, 0x03, static_cast<std::uint8_t>(sub->mid >> 8),
                 static_cast<std::uint8_t>(sub->mid & 0xFF), 0x01});
    ASSERT_TRUE(waitFor([&] { return subscribed.wait_for(0s) == std::future_status::ready; }));
    EXPECT_TRUE(subscribed.get());

    // No answer, no time limit: a close ends the wait with NO.
    auto published = std::async(std::launch::async, [&] {
        return s->publishAndWaitData(qx::dataFromString("p"), "t", false, 1, 0);
    });
    // Waits until the PUBLISH has reached the broker, so the close below meets a call that is
    // already waiting for its acknowledgement.
    ASSERT_TRUE(broker.expect(MQTTPublish));
    s->closeWithDisconnectHandler(nullptr);
    ASSERT_TRUE(waitFor([&] { return published.wait_for(0s) == std::future_status::ready; }));
    EXPECT_FALSE(published.get());
}
