// A PUBLISH past the session's maximum packet size. Levels 3 and 4 cannot tell the broker the
// maximum, so such a packet is read through, acknowledged as its QoS asks, logged and dropped,
// and the connection goes on; level 5 announces it, so there it stays a protocol error.
#include "Mosquitto.h"
#include "SessionSupport.h"
#include "mqtt/MQTTSessionManager.h"
#include "platform/foundation/Log.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

using namespace qx::test;
using namespace std::chrono_literals;
using qx::Data;

namespace {

Data publishPacket(const std::string& topic, std::uint8_t qos, std::uint16_t mid,
                   const std::string& payload, std::uint8_t level, bool retain = false) {
    return MQTTMessage::publishMessageWithData(qx::dataFromString(payload), topic, qos, mid, retain,
                                               false, level)
        ->wireFormat();
}

struct ManagerMessages : MQTTSessionManagerDelegate {
    std::vector<std::pair<std::string, std::string>> messages; // topic, payload
    void handleMessage(const Data& data, const std::string& topic, bool) override {
        messages.emplace_back(topic, qx::stringFromData(data));
    }
};

} // namespace

// Against a scripted broker, the exact answers: QoS 1 gets its PUBACK, QoS 2 its PUBREC and,
// for the PUBREL, its PUBCOMP; nothing is delivered, the drop is logged, and the next message
// arrives on the same connection. At level 5 the same packet is a protocol error.
TEST(OversizedPublishTest, IsAcknowledgedAndDroppedWhereTheBrokerCannotKnowTheMaximum) {
    struct Case {
        std::uint8_t level, qos;
        bool dropped;
    };
    for (const auto& c : std::vector<Case>{{3, 0, true},
                                           {3, 1, true},
                                           {3, 2, true},
                                           {4, 0, true},
                                           {4, 1, true},
                                           {4, 2, true},
                                           {5, 1, false}}) {
        SCOPED_TRACE(::testing::Message() << "level " << int(c.level) << ", QoS " << int(c.qos));
        TempHome home;
        LogCapture log;
        FakeBroker broker;
        auto recorder = std::make_shared<SessionRecorder>();
        auto session = makeSession(broker.port(), c.level, recorder);
        session->maximumPacketSize = 4096;
        session->connect();
        ASSERT_TRUE(broker.acceptConnect(c.level));
        ASSERT_TRUE(waitFor([&] { return session->status() == MQTTSessionStatusConnected; }));

        const Data big = publishPacket("big/x", c.qos, 7, std::string(20000, 'p'), c.level, true);
        broker.send(big);
        if (!c.dropped) {
            EXPECT_TRUE(broker.waitForClientClose());
            EXPECT_NE(std::find(recorder->calls.begin(), recorder->calls.end(), "protocol"),
                      recorder->calls.end());
            EXPECT_TRUE(recorder->messages.empty());
            continue;
        }
        if (c.qos == 1) {
            auto puback = broker.expect(MQTTPuback, c.level);
            ASSERT_TRUE(puback);
            EXPECT_EQ(puback->mid, 7);
        }
        if (c.qos == 2) {
            auto pubrec = broker.expect(MQTTPubrec, c.level);
            ASSERT_TRUE(pubrec);
            EXPECT_EQ(pubrec->mid, 7);
            broker.send(MQTTMessage::pubrelMessageWithMessageId(7, c.level)->wireFormat());
            auto pubcomp = broker.expect(MQTTPubcomp, c.level);
            ASSERT_TRUE(pubcomp);
            EXPECT_EQ(pubcomp->mid, 7);
        }
        broker.send(publishPacket("small/x", 0, 0, "after", c.level));
        ASSERT_TRUE(waitFor([&] { return !recorder->messages.empty(); }));
        ASSERT_EQ(recorder->messages.size(), 1u);
        EXPECT_EQ(recorder->messages[0].topic, "small/x");
        EXPECT_EQ(qx::stringFromData(recorder->messages[0].data), "after");
        EXPECT_EQ(session->status(), MQTTSessionStatusConnected);
        EXPECT_TRUE(recorder->calls == std::vector<std::string>{"connected"})
            << ::testing::PrintToString(recorder->calls);
        EXPECT_TRUE(session->persistence->allFlowsforClientId(session->clientId(), true).empty());
        EXPECT_TRUE(log.contains("dropped a PUBLISH of " + std::to_string(big.size()) +
                                 " bytes on \"big/x\" (QoS " + std::to_string(c.qos)));
        session->closeWithDisconnectHandler(nullptr);
    }
}

// The push wrapper's case against mosquitto: a retained message past the maximum is sent at
// every subscribe. It is skipped, the one connection stays (the manager would reconnect after
// a protocol error), and a later message on the same topic arrives.
TEST(OversizedPublishTest, ARetainedMessagePastTheMaximumIsSkippedAndTheConnectionStays) {
    if (!Mosquitto::available()) GTEST_SKIP() << "mosquitto is not installed";
    TempHome home;
    Mosquitto broker;
    ASSERT_TRUE(broker.start());
    // The sessions run on the main loop, so it runs while the broker's log is awaited.
    auto brokerLogged = [&](const std::string& text) {
        return waitFor([&] { return broker.waitForLog(text, 0ms); }, 20s);
    };
    for (std::uint8_t level : {3, 4}) {
        for (std::uint8_t qos : {0, 1, 2}) {
            SCOPED_TRACE(::testing::Message() << "level " << int(level) << ", QoS " << int(qos));
            const std::string suffix = std::to_string(level) + "-" + std::to_string(qos);
            const std::string topic = "big/" + suffix;
            auto publisher = makeSession(broker.port(), 4, nullptr);
            publisher->setClientId("oversize-pub-" + suffix);
            ASSERT_TRUE(publisher->connectAndWaitTimeout(10));
            ASSERT_TRUE(publisher->publishAndWaitData(Data(64 * 1024, 'p'), topic, true, qos, 10));

            auto messages = std::make_shared<ManagerMessages>();
            auto manager = MQTTSessionManager::create();
            manager->delegate = messages;
            manager->maximumPacketSize = 4096;
            int connects = 0;
            manager->addStateObserver([&](std::int32_t state) {
                if (state == MQTTSessionManagerStateConnected) ++connects;
            });
            manager->setSubscriptions(MQTTTopicLevels{{topic, 2}});
            const std::string id = "oversize-sub-" + suffix;
            manager->connectTo("127.0.0.1", broker.port(), false, 60, true, false, {}, {}, false,
                               {}, {}, 0, false, id, nullptr, nullptr, level, nullptr);
            // The retained message goes out after the SUBACK; its acknowledgement (QoS 1) or
            // its whole exchange (QoS 2) ends at the broker.
            ASSERT_TRUE(brokerLogged("Sending PUBLISH to " + id + " "));
            if (qos > 0) {
                ASSERT_TRUE(brokerLogged(
                    (qos == 1 ? "Received PUBACK from " : "Received PUBCOMP from ") + id + " "));
            }

            ASSERT_TRUE(
                publisher->publishAndWaitData(qx::dataFromString("after"), topic, false, qos, 10));
            ASSERT_TRUE(waitFor([&] { return !messages->messages.empty(); }, 20s));
            ASSERT_EQ(messages->messages.size(), 1u);
            EXPECT_EQ(messages->messages[0], std::make_pair(topic, std::string("after")));
            EXPECT_EQ(connects, 1);
            EXPECT_EQ(manager->state(), MQTTSessionManagerStateConnected);

            manager->disconnectWithDisconnectHandler(nullptr);
            publisher->closeWithDisconnectHandler(nullptr);
        }
    }
}
