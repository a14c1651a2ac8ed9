#include "Mosquitto.h"
#include "SessionSupport.h"
#include "mqtt/MQTTWire.h"
#include "mqtt/QXMQTTClient.h"
#include "platform/crypto/DeviceIdentifier.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace qx::test;
using namespace std::chrono_literals;

TEST(QXMQTTClient, StandingTopicsJsonOutAndJsonIn) {
    TempHome home;
    Mosquitto broker({.withPasswords = true});
    ASSERT_TRUE(broker.start());
    QXMQTTClient::setBrokerAddress("127.0.0.1", broker.port());

    auto client = QXMQTTClient::mqttclient();
    // The wrapper lives for the whole process, but its callbacks hold this test's locals: on
    // the way out (failed assertions included) drop them and the manager, so a repeated run
    // starts from a first login again.
    struct Reset {
        std::shared_ptr<QXMQTTClient> client;
        ~Reset() {
            client->mqttPingStatusBlock = nullptr; // first: the locals it holds are gone
            client->mqttMessageBlock = nullptr;
            if (client->manager) client->manager->disconnectWithDisconnectHandler(nullptr);
            client->manager.reset();
            client->topicArray().clear();
        }
    } reset{client};
    EXPECT_EQ(client, QXMQTTClient::mqttclient());
    std::vector<std::string> texts;
    client->receiveMQTTClientPingStatus([&](const std::string& t) { texts.push_back(t); });
    std::vector<std::pair<std::optional<qx::Value>, std::string>> received;
    client->receiveMQTTClientMessage(
        [&](const std::optional<qx::Value>& json, const std::string& topic, const auto& manager) {
            EXPECT_EQ(manager, QXMQTTClient::mqttclient()->manager);
            received.emplace_back(json, topic);
        });

    client->addTopicWithName("early/topic"); // before login: kept and subscribed at login
    client->addTopicWithName("early/topic");
    EXPECT_EQ(client->topicArray().size(), 1u);
    client->loginMQTTClient();
    ASSERT_TRUE(waitFor([&] { return client->manager->effectiveSubscriptions().size() == 3; }));
    EXPECT_EQ(client->manager->effectiveSubscriptions(),
              (MQTTTopicLevels{{"client/iOS", 0}, {"early/topic", 1}, {"global", 0}}));
    EXPECT_EQ(texts, std::vector<std::string>{"已经连接"});
    // The fixed settings: MQTT 3.1, clean session, keep-alive 60, user "test", and the
    // machine's device identifier as the client id.
    EXPECT_TRUE(
        broker.waitForLog(" as " + qx::crypto::deviceIdentifier() + " (p1, c1, k60, u'test')"));
    client->loginMQTTClient(); // already connected: nothing new, the state reported at once
    EXPECT_EQ(texts, (std::vector<std::string>{"已经连接", "已经连接"}));

    // A JSON message it publishes reaches mosquitto_sub.
    std::string output;
    std::atomic<bool> subDone{false};
    std::thread sub([&] {
        std::string cmd = "mosquitto_sub -h 127.0.0.1 -p " + std::to_string(broker.port()) +
                          " -u test -P plum482 -i qxsub -t chat/1 -C 1 -W 10";
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[512];
            while (fgets(buf, sizeof buf, p))
                output += buf;
            pclose(p);
        }
        subDone = true; // output is read only after this, by the joining thread
    });
    bool subscribed = broker.waitForLog("qxsub 0 chat/1") || broker.waitForLog("chat/1");
    if (subscribed) client->sendMessageWith(std::string("hello"), "chat/1", std::string("alice"));
    waitFor([&] { return subDone.load(); }, 15s);
    sub.join();
    ASSERT_TRUE(subscribed);
    auto json = qx::Value::fromJSON(output);
    ASSERT_TRUE(json) << output;
    EXPECT_EQ((*json)["message"].stringOr(), "hello");
    EXPECT_EQ((*json)["senderName"].stringOr(), "alice");
    EXPECT_EQ(json->count(), 2u);

    // JSON received on a standing topic reaches the message callback, parsed.
    auto other = makeSession(broker.port(), 4, nullptr);
    other->userName = "test";
    other->password = "plum482";
    ASSERT_TRUE(other->connectAndWaitTimeout(10));
    other->publishData(qx::dataFromString(R"({"list":[1,2]})"), "global", false, 1);
    other->publishData(qx::dataFromString("not json"), "early/topic", false, 1);
    ASSERT_TRUE(waitFor([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0].second, "global");
    ASSERT_TRUE(received[0].first);
    EXPECT_EQ((*received[0].first)["list"].count(), 2u);
    EXPECT_EQ(received[1].second, "early/topic");
    EXPECT_FALSE(received[1].first);

    // A topic added and deleted at once is not left subscribed: once a later topic is granted
    // (the broker handles requests in order), its messages no longer arrive.
    client->addTopicWithName("gone/topic");
    client->deleteTopicWithName("gone/topic");
    client->addTopicWithName("marker/topic");
    ASSERT_TRUE(waitFor([&] { return client->manager->effectiveSubscriptions().size() == 4; }));
    EXPECT_EQ(client->manager->effectiveSubscriptions().count("gone/topic"), 0u);
    other->publishData(qx::dataFromString("{}"), "gone/topic", false, 1);
    other->publishData(qx::dataFromString("{}"), "marker/topic", false, 1);
    ASSERT_TRUE(waitFor([&] { return received.size() >= 3; }));
    EXPECT_EQ(received.back().second, "marker/topic");
    EXPECT_EQ(received.size(), 3u);
    other->closeWithDisconnectHandler(nullptr);

    // One observer however many logins: each state change is reported once.
    std::size_t before = texts.size();
    client->disconnectMQTTClient();
    ASSERT_TRUE(waitFor([&] { return client->topicArray().empty(); }));
    EXPECT_EQ(
        std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end()),
        (std::vector<std::string>{"关闭中", "已经关闭"}));
}

// The wrapper bounds what its manager takes from the broker. Its level (3) cannot announce the
// maximum, so a PUBLISH past it is dropped as it arrives (never buffered whole) and the
// connection goes on: the next message arrives.
TEST(QXMQTTClient, APublishPastTheMaximumSizeIsDroppedAndTheConnectionStays) {
    TempHome home;
    FakeBroker broker;
    QXMQTTClient::setBrokerAddress("127.0.0.1", broker.port());
    auto client = QXMQTTClient::mqttclient();
    struct Reset {
        std::shared_ptr<QXMQTTClient> client;
        ~Reset() {
            client->mqttMessageBlock = nullptr;
            if (client->manager) client->manager->disconnectWithDisconnectHandler(nullptr);
            client->manager.reset();
            client->topicArray().clear();
        }
    } reset{client};
    std::vector<std::string> topics;
    client->receiveMQTTClientMessage([&](const std::optional<qx::Value>&, const std::string& topic,
                                         const auto&) { topics.push_back(topic); });
    client->loginMQTTClient();
    ASSERT_TRUE(broker.acceptConnect(3));
    ASSERT_TRUE(broker.expect(MQTTSubscribe, 3));
    // A small message still arrives.
    qx::Data small{0x30};
    const std::string body = std::string("\0\6global", 8) + "{}";
    MQTTWire::appendVariableLength(small, body.size());
    small.insert(small.end(), body.begin(), body.end());
    broker.send(small);
    ASSERT_TRUE(waitFor([&] { return topics.size() == 1; }));
    // A PUBLISH one byte past the maximum (header byte, three length bytes, the rest), then
    // the small one again: only the small one arrives, on the same connection.
    qx::Data over{0x30};
    MQTTWire::appendVariableLength(over, QXMQTTClient::kMaximumPacketSize + 1 - 4);
    ASSERT_EQ(over.size(), 4u);
    over.insert(over.end(), body.begin(), body.end());
    over.resize(QXMQTTClient::kMaximumPacketSize + 1, ' ');
    broker.send(over);
    broker.send(small);
    ASSERT_TRUE(waitFor([&] { return topics.size() == 2; }, 20s));
    EXPECT_EQ(client->manager->state(), MQTTSessionManagerStateConnected);
    EXPECT_EQ(client->manager->maximumPacketSize, QXMQTTClient::kMaximumPacketSize);
}
