// A session on a serial queue of its own: socket events are then handled right on the poller
// thread (as blocks of that queue) and its writes are gathered per block. Checked against a
// real mosquitto with the session publishing to a topic it subscribed to, at every QoS level.
#include "Mosquitto.h"
#include "mqtt/MQTTCoreDataPersistence.h"
#include "mqtt/MQTTSession.h"
#include "mqtt/MQTTSocketTransport.h"
#include "platform/dispatch/MainLoop.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using qx::Data;

namespace {

// Counts what the session reports and notes whether every report came as a block of the
// session's queue.
struct QueueRecorder : MQTTSessionDelegate {
    qx::dispatch::QueuePtr queue;
    std::atomic<int> delivered{0}, received{0}, offQueue{0};
    std::atomic<bool> connected{false};
    std::mutex mutex;
    std::vector<std::string> payloads;

    void check() {
        if (qx::dispatch::Queue::current() != queue) ++offQueue;
    }
    void connectedSessionPresent(MQTTSession&, bool) override {
        check();
        connected = true;
    }
    void messageDelivered(MQTTSession&, std::uint16_t) override {
        check();
        ++delivered;
    }
    void newMessage(MQTTSession&, const Data& data, const std::string&, std::uint8_t, bool,
                    std::uint32_t) override {
        check();
        std::lock_guard lock(mutex);
        payloads.emplace_back(data.begin(), data.end());
        ++received;
    }
};

bool waitFor(const std::function<bool()>& predicate) {
    return qx::dispatch::MainLoop::runUntil(predicate, std::chrono::seconds(20));
}

class SerialQueueSession : public ::testing::TestWithParam<int> {};

TEST_P(SerialQueueSession, PublishesThroughASmallWindowAndReceivesEverythingInOrder) {
    if (!qx::test::Mosquitto::available()) GTEST_SKIP() << "mosquitto not installed";
    qx::test::TempHome home;
    qx::test::Mosquitto::Options options;
    options.verbose = false;
    qx::test::Mosquitto broker(options);
    ASSERT_TRUE(broker.start());
    auto qos = static_cast<std::uint8_t>(GetParam());

    auto queue = qx::dispatch::Queue::serial("test.mqtt.session");
    auto recorder = std::make_shared<QueueRecorder>();
    recorder->queue = queue;
    auto session = MQTTSession::create();
    session->queue = queue;
    session->persistence = std::make_shared<MQTTCoreDataPersistence>();
    session->persistence->maxWindowSize = 3;
    auto transport = std::make_shared<MQTTSocketTransport>();
    transport->setQueue(queue);
    transport->host = "127.0.0.1";
    transport->port = broker.port();
    session->transport = transport;
    session->delegate = recorder;
    queue->sync([&] { session->connect(); });
    ASSERT_TRUE(waitFor([&] { return recorder->connected.load(); }));
    std::atomic<bool> subscribed{false};
    queue->sync([&] {
        session->subscribeToTopic("serial/t", 2,
                                  [&](const auto& error, const auto&) { subscribed = !error; });
    });
    ASSERT_TRUE(waitFor([&] { return subscribed.load(); }));

    constexpr int kMessages = 300;
    // Handed over from this thread in bursts, as an application thread would.
    for (int i = 0; i < kMessages; i += 50) {
        queue->async([&, i] {
            for (int j = i; j < i + 50; ++j)
                session->publishData(qx::dataFromString(std::to_string(j)), "serial/t", false, qos);
        });
    }
    int expectedDelivered = qos == 0 ? 0 : kMessages;
    EXPECT_TRUE(waitFor([&] {
        return recorder->received.load() == kMessages &&
               recorder->delivered.load() == expectedDelivered;
    }));
    queue->sync([&] { session->closeWithDisconnectHandler(nullptr); });

    EXPECT_EQ(recorder->offQueue.load(), 0);
    std::lock_guard lock(recorder->mutex);
    ASSERT_EQ(recorder->payloads.size(), static_cast<std::size_t>(kMessages));
    for (int i = 0; i < kMessages; ++i)
        EXPECT_EQ(recorder->payloads[static_cast<std::size_t>(i)], std::to_string(i));
    queue->sync([&] {
        EXPECT_TRUE(session->persistence->allFlowsforClientId(session->clientId(), false).empty());
    });
}

INSTANTIATE_TEST_SUITE_P(AllQoS, SerialQueueSession, ::testing::Values(0, 1, 2));

} // namespace
