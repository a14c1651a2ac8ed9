// Level 5 with clean session off keeps the session across a broker restart: the manager asks
// the broker to keep it (Session Expiry Interval), a broker that saves its state at a stop
// (mosquitto with persistence) holds the subscriptions and the queued QoS 1 and 2 messages,
// and nothing published meanwhile is lost.
#include "Mosquitto.h"
#include "SessionSupport.h"
#include "mqtt/MQTTSessionManager.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace qx::test;
using namespace std::chrono_literals;

namespace {

// Counts every message by its payload text.
struct Counter : MQTTSessionManagerDelegate {
    std::map<std::string, int> received;
    std::size_t total = 0;
    void handleMessage(const qx::Data& data, const std::string&, bool) override {
        ++received[qx::stringFromData(data)];
        ++total;
    }
};

std::shared_ptr<MQTTSessionManager> connectedManager(std::uint16_t port, const std::string& id,
                                                     const MQTTTopicLevels& topics) {
    auto manager = MQTTSessionManager::create();
    manager->setSubscriptions(topics);
    manager->connectTo("127.0.0.1", port, false, 60, false, false, std::nullopt, std::nullopt,
                       false, std::nullopt, std::nullopt, 0, false, id, nullptr, nullptr, 5,
                       nullptr);
    return manager;
}

const MQTTTopicLevels kTopics{{"keep/q1", 1}, {"keep/q2", 2}};

std::string payload(int qos, int i) {
    return "q" + std::to_string(qos) + "-" + std::to_string(i);
}

// Every message arrived; QoS 2 ones exactly once (QoS 1 may come twice).
void expectAllArrived(const Counter& counter, int perQos) {
    for (int i = 0; i < perQos; ++i) {
        auto one = counter.received.find(payload(1, i));
        EXPECT_TRUE(one != counter.received.end()) << payload(1, i) << " was lost";
        auto two = counter.received.find(payload(2, i));
        EXPECT_TRUE(two != counter.received.end() && two->second == 1)
            << payload(2, i) << " arrived " << (two == counter.received.end() ? 0 : two->second)
            << " times";
    }
}

struct Stop {
    std::shared_ptr<MQTTSessionManager> manager;
    ~Stop() {
        if (manager) manager->disconnectWithDisconnectHandler(nullptr);
    }
};

} // namespace

// Published while the subscriber is away, with the broker restarted in between: the broker
// kept the session, so the messages are delivered when the subscriber returns.
TEST(Level5SessionKeeping, MessagesQueuedForAnAbsentClientOutliveABrokerRestart) {
    TempHome home;
    Mosquitto broker({.verbose = false, .persistent = true});
    ASSERT_TRUE(broker.start());
    auto counter = std::make_shared<Counter>();
    auto subscriber = connectedManager(broker.port(), "keeping-subscriber", kTopics);
    Stop stopSubscriber{subscriber};
    subscriber->delegate = counter;
    ASSERT_TRUE(waitFor([&] { return subscriber->effectiveSubscriptions().size() == 2; }, 20s));
    EXPECT_EQ(subscriber->session->sessionExpiryInterval,
              MQTTSessionManager::kDefaultSessionExpiryInterval);

    // The broker goes (saving its state), the subscriber stays away (no reconnect pending).
    broker.stop();
    ASSERT_TRUE(waitFor([&] { return subscriber->state() == MQTTSessionManagerStateClosed; }, 20s));
    subscriber->disconnectWithDisconnectHandler(nullptr);
    ASSERT_TRUE(broker.start());

    constexpr int kPerQos = 50;
    auto publisher = makeSession(broker.port(), 5, std::make_shared<SessionRecorder>());
    ASSERT_TRUE(publisher->connectAndWaitTimeout(20));
    std::size_t acknowledged = 0;
    for (int i = 0; i < kPerQos; ++i)
        for (int qos : {1, 2})
            publisher->publishData(
                qx::dataFromString(payload(qos, i)), qos == 1 ? "keep/q1" : "keep/q2", false,
                static_cast<std::uint8_t>(qos), [&](const std::optional<qx::Error>& e) {
                    if (!e) ++acknowledged;
                });
    ASSERT_TRUE(waitFor([&] { return acknowledged == 2 * kPerQos; }, 60s));
    publisher->closeWithDisconnectHandler(nullptr);

    // Back: the broker reports the session present and sends what it kept.
    subscriber->connectToLast(nullptr);
    ASSERT_TRUE(
        waitFor([&] { return subscriber->state() == MQTTSessionManagerStateConnected; }, 20s));
    ASSERT_TRUE(subscriber->session->sessionPresent()) << "the broker kept no session";
    ASSERT_TRUE(waitFor([&] { return counter->total >= 2 * kPerQos; }, 60s))
        << counter->total << " of " << 2 * kPerQos << " arrived";
    expectAllArrived(*counter, kPerQos);
}

// Both ends connected through the manager, the broker restarted while messages flow: the
// flows in progress finish after the reconnections and nothing published before, during or
// after the restart is lost.
TEST(Level5SessionKeeping, FlowsInProgressOutliveABrokerRestart) {
    TempHome home;
    Mosquitto broker({.verbose = false, .persistent = true});
    ASSERT_TRUE(broker.start());
    auto counter = std::make_shared<Counter>();
    auto subscriber = connectedManager(broker.port(), "flowing-subscriber", kTopics);
    Stop stopSubscriber{subscriber};
    subscriber->delegate = counter;
    auto publisher = connectedManager(broker.port(), "flowing-publisher", {});
    Stop stopPublisher{publisher};
    ASSERT_TRUE(waitFor([&] { return subscriber->effectiveSubscriptions().size() == 2; }, 20s));
    ASSERT_TRUE(
        waitFor([&] { return publisher->state() == MQTTSessionManagerStateConnected; }, 20s));

    constexpr int kPerQos = 100;
    const auto publish = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            for (int qos : {1, 2})
                publisher->sendData(qx::dataFromString(payload(qos, i)),
                                    qos == 1 ? "keep/q1" : "keep/q2",
                                    static_cast<std::uint8_t>(qos), false);
    };
    publish(0, kPerQos / 2);
    // Stopped as soon as the first messages arrive, with the rest still on their way.
    ASSERT_TRUE(waitFor([&] { return counter->total > 0; }, 30s));
    broker.stop();
    publish(kPerQos / 2, kPerQos * 3 / 4); // while the broker is away: queued by the publisher
    ASSERT_TRUE(broker.start());
    publish(kPerQos * 3 / 4, kPerQos);
    ASSERT_TRUE(waitFor(
        [&] {
            return counter->received.size() == 2 * kPerQos &&
                   publisher->session->persistence
                       ->allFlowsforClientId(publisher->session->clientId(), false)
                       .empty();
        },
        90s))
        << counter->received.size() << " of " << 2 * kPerQos << " arrived";
    expectAllArrived(*counter, kPerQos);
}
