/*
 * Drives a session manager against scripted fake brokers and, where a real restart matters,
 * against mosquitto. A test connects through the fixture, plays the broker's side packet by
 * packet, then waits for the manager's state, its subscriptions or the recorder's messages to
 * follow. Network traffic runs in real time throughout, while the back-off tests move a manual
 * clock, so they first wait for a state and only then advance time. Tests that need other
 * connection parameters build a manager of their own and must disconnect it themselves.
 */
#include "Mosquitto.h"
#include "SessionSupport.h"
#include "mqtt/MQTTProperties.h"
#include "mqtt/MQTTSessionManager.h"
#include "mqtt/MQTTWire.h"
#include "platform/dispatch/Clock.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace qx::test;
using namespace std::chrono_literals;
using qx::Data;

namespace {

// Keeps every state change and message in arrival order, so a test can count passing states such
// as Connecting that polling state() might miss.
struct ManagerRecorder : MQTTSessionManagerDelegate {
    std::vector<std::int32_t> states;
    std::vector<std::pair<std::string, Data>> messages;
    void sessionManagerDidChangeState(MQTTSessionManager&, std::int32_t s) override {
        states.push_back(s);
    }
    void handleMessage(const Data& data, const std::string& topic, bool) override {
        messages.emplace_back(topic, data);
    }
};

struct ManagerTest : ::testing::Test {
    TempHome home;
    std::shared_ptr<MQTTSessionManager> manager = MQTTSessionManager::create();
    std::shared_ptr<ManagerRecorder> recorder = std::make_shared<ManagerRecorder>();
    void SetUp() override { manager->delegate = recorder; }
    // The manager is disconnected while the test's clock is still the current one; only then is
    // the override removed, so that the next test does not inherit it.
    void TearDown() override {
        manager->disconnectWithDisconnectHandler(nullptr);
        qx::dispatch::Clock::setCurrent(nullptr);
    }
    // Fixes everything but the port, handler and user name: no TLS, a keep-alive of 60 s, clean
    // session on, protocol level 4. The back-off tests count on that 60 s.
    void connect(std::uint16_t port, MQTTConnectHandler handler = nullptr,
                 std::optional<std::string> user = std::string("u")) {
        manager->connectTo("127.0.0.1", port, false, 60, true, false, user, std::string("p"), false,
                           std::nullopt, std::nullopt, 0, false, std::string("mgr-client"), nullptr,
                           nullptr, 4, std::move(handler));
    }
};

struct ManualClockManagerTest : ManagerTest {
    std::shared_ptr<qx::dispatch::ManualClock> clock =
        std::make_shared<qx::dispatch::ManualClock>();
    // The manager already exists here, since members are built before SetUp runs. The clock
    // therefore has to be installed before a test's first connect, which is what leads to a
    // reconnect timer being armed.
    void SetUp() override {
        qx::dispatch::Clock::setCurrent(clock);
        ManagerTest::SetUp();
    }
    // Moves the manual time and then runs the main loop until a pass reports no work, because one
    // callback may queue another. When it returns, whatever the new time made due has run, so a
    // test can check the result without waiting.
    void advance(qx::dispatch::Duration d) {
        clock->advance(d);
        while (qx::dispatch::MainLoop::drain() > 0) {
        }
    }
};

// Gives a loopback port on which a connection attempt fails, which lets the back-off test collect
// one failure after another without a broker.
std::uint16_t closedPort() {
    FakeBroker probe;
    return probe.port(); // nothing listens once the probe is gone
}

} // namespace

TEST_F(ManagerTest, Defaults) {
    EXPECT_EQ(manager->state(), MQTTSessionManagerStateStarting);
    EXPECT_TRUE(manager->subscriptions().empty());
    EXPECT_TRUE(manager->effectiveSubscriptions().empty());
    EXPECT_FALSE(manager->persistent);
    EXPECT_EQ(manager->maxWindowSize, 16u);
    EXPECT_EQ(manager->maxMessages, 1024u);
    // 64 MiB, that is 64 * 1024 * 1024 bytes.
    EXPECT_EQ(manager->maxSize, 67108864u);
    EXPECT_EQ(manager->reconnectTimer->retryInterval, 1.0);
    EXPECT_EQ(manager->reconnectTimer->maxRetryInterval, 64.0);
    EXPECT_FALSE(manager->requiresTearDown());
}

TEST_F(ManagerTest, RefusesOutOfRangeParameters) {
    std::vector<std::int64_t> codes;
    // A call without an error is recorded as 0, so an accepted parameter would show up in the list
    // instead of going unnoticed.
    auto handler = [&](const std::optional<qx::Error>& e) { codes.push_back(e ? e->code : 0); };
    // The port is passed wider than 16 bits, so 70000 and -1 reach the range check as they are
    // instead of wrapping to some valid port; 0 is refused as well.
    for (std::int64_t port : {0L, 70000L, -1L}) {
        manager->connectTo("127.0.0.1", port, false, 60, true, false, {}, {}, false, {}, {}, 0,
                           false, {}, nullptr, nullptr, 4, handler);
    }
    // Here the port is fine and the keep-alive is at fault: 70000 does not fit the 16-bit field of
    // a CONNECT, whose largest value is 65535.
    manager->connectTo("127.0.0.1", 1883, false, 70000, true, false, {}, {}, false, {}, {}, 0,
                       false, {}, nullptr, nullptr, 4, handler);
    // Three ports and one keep-alive make four codes. Nothing is waited for, so the handler has to
    // be called before connectTo returns, and a refused call must leave neither a session nor a
    // state change behind.
    EXPECT_EQ(codes, std::vector<std::int64_t>(4, MQTTSessionErrorInvalidParameter));
    EXPECT_FALSE(manager->session);
    EXPECT_EQ(manager->state(), MQTTSessionManagerStateStarting);
}

TEST_F(ManualClockManagerTest, BackOffDoublesUpToTheMaximum) {
    connect(closedPort());
    std::vector<double> waits;
    // Seven rounds climb from 1 to 64 s by doubling, and two more show that the wait then stays at
    // the maximum.
    for (int attempt = 0; attempt < 9; ++attempt) {
        // The refusal comes from the real network, so each round waits for Closed before it reads
        // the timer; the manual clock stands still meanwhile and cannot fire the next attempt
        // early.
        ASSERT_TRUE(waitFor([&] { return manager->state() == MQTTSessionManagerStateClosed; }));
        ASSERT_TRUE(manager->reconnectTimer->isPending());
        double wait = manager->reconnectTimer->currentRetryInterval;
        waits.push_back(wait);
        auto ms = std::chrono::milliseconds(static_cast<long>(wait * 1000));
        // Attempts are counted by the Connecting states recorded, which stay countable even if the
        // attempt has already failed by the time of the check.
        auto attempts = [&] {
            return std::count(recorder->states.begin(), recorder->states.end(),
                              MQTTSessionManagerStateConnecting);
        };
        auto before = attempts();
        // Stops one millisecond short of the wait. For a wait of 4 s the clock moves 3999 ms with
        // no new attempt, then 1 ms more, which must bring exactly one.
        advance(ms - 1ms);
        EXPECT_EQ(attempts(), before); // not before its time
        advance(1ms);
        EXPECT_EQ(attempts(), before + 1);
    }
    EXPECT_EQ(waits, (std::vector<double>{1, 2, 4, 8, 16, 32, 64, 64, 64}));
    EXPECT_TRUE(manager->lastErrorCode.has_value());
}

TEST_F(ManualClockManagerTest, SuccessStopsThePendingReconnect) {
    FakeBroker broker;
    connect(broker.port());
    ASSERT_TRUE(broker.expect(MQTTConnect));
    // A non-zero CONNACK code refuses the connection, which closes the session and leaves a
    // reconnect pending for the manual connect below to overtake.
    broker.sendConnack(3);
    ASSERT_TRUE(waitFor([&] { return manager->state() == MQTTSessionManagerStateClosed; }));
    ASSERT_TRUE(manager->reconnectTimer->isPending());
    broker.closeClient();
    // Connects again with the stored parameters at once, while the timer is still armed. The clock
    // has not moved, so the CONNECT that follows can only come from this call.
    manager->connectToLast(nullptr);
    ASSERT_TRUE(broker.acceptConnect());
    ASSERT_TRUE(waitFor([&] { return manager->state() == MQTTSessionManagerStateConnected; }));
    EXPECT_FALSE(manager->reconnectTimer->isPending());
    EXPECT_FALSE(manager->lastErrorCode);
    // Five seconds is past the first wait of 1 s, so a timer left running would fire here, yet it
    // is well short of the 60 s keep-alive, so no ping is due to disturb the silence.
    advance(5s);
    EXPECT_TRUE(broker.silentFor(50ms)); // no second CONNECT
    EXPECT_EQ(manager->state(), MQTTSessionManagerStateConnected);
}

TEST_F(ManagerTest, SendWhileConnectingDoesNotRestartTheConnect) {
    FakeBroker broker;
    connect(broker.port());
    ASSERT_TRUE(broker.expect(MQTTConnect));
    EXPECT_EQ(manager->state(), MQTTSessionManagerStateConnecting);
    manager->sendData(Data{1}, "t", 1, false);
    manager->sendData(Data{2}, "t", 1, false);
    // Nothing may reach the broker before its CONNACK, neither the two messages nor another
    // CONNECT.
    EXPECT_TRUE(broker.silentFor(100ms));
    EXPECT_EQ(manager->state(), MQTTSessionManagerStateConnecting);
    broker.sendConnack(0);
    // The queued messages go out once connected.
    EXPECT_TRUE(broker.expect(MQTTPublish));
    EXPECT_TRUE(broker.expect(MQTTPublish));
}

TEST_F(ManagerTest, OnlyGrantedSubscriptionsAreEffective) {
    FakeBroker broker;
    // The wanted set is given before there is a connection; the manager keeps it and subscribes
    // once the broker has accepted the CONNECT.
    manager->setSubscriptions(MQTTTopicLevels{{"ok", 1}, {"refused", 1}});
    connect(broker.port());
    ASSERT_TRUE(broker.acceptConnect());
    // The SUBACK has to repeat the packet identifier, high byte first. Its remaining length of 4
    // covers those two bytes and one code per topic: 0x01 grants QoS 1, 0x80 refuses.
    auto subscribe = broker.expect(MQTTSubscribe);
    ASSERT_TRUE(subscribe);
    // Topics in map order: "ok", "refused".
    broker.send({0x90, 0x04, static_cast<std::uint8_t>(subscribe->mid >> 8),
                 static_cast<std::uint8_t>(subscribe->mid), 0x01, 0x80});
    ASSERT_TRUE(waitFor([&] { return !manager->effectiveSubscriptions().empty(); }));
    EXPECT_EQ(manager->effectiveSubscriptions(), (MQTTTopicLevels{{"ok", 1}}));

    // Reconciling: unsubscribe what is no longer wanted, subscribe what is new.
    manager->setSubscriptions(MQTTTopicLevels{{"new", 0}});
    auto unsubscribe = broker.expect(MQTTUnsubscribe);
    auto newSubscribe = broker.expect(MQTTSubscribe);
    ASSERT_TRUE(unsubscribe && newSubscribe);
    // No SUBACK was sent for "new", so this is the wanted set, which changes with the call itself;
    // the effective set waits for the broker's grant.
    EXPECT_EQ(manager->subscriptions(), (MQTTTopicLevels{{"new", 0}}));
}

// At level 5 the Session Expiry Interval decides whether the broker keeps the session after the
// connection: with clean session off the manager asks for its default unless given one, with
// it on for nothing. The maximum packet size is announced.
TEST_F(ManagerTest, Level5ConnectCarriesTheSessionExpiryAndTheMaximumPacketSize) {
    // `given` is what the manager is set to and `sent` what the CONNECT must carry. An empty
    // `sent` means that the property is absent, which differs from an explicit 0.
    struct Case {
        bool clean;
        std::optional<std::uint32_t> given, sent;
    };
    const std::uint32_t week = MQTTSessionManager::kDefaultSessionExpiryInterval;
    // Seven days: 7 * 24 * 3600 seconds.
    EXPECT_EQ(week, 604800u);
    for (const auto& c : std::vector<Case>{{false, std::nullopt, week},
                                           {true, std::nullopt, std::nullopt},
                                           {false, 3600u, 3600u},
                                           {false, 0u, 0u},
                                           {true, 60u, 60u}}) {
        // A case without a given value prints as 12345678, so that it cannot be mistaken in the
        // trace for the case that gives 0.
        SCOPED_TRACE(::testing::Message()
                     << "clean " << c.clean << ", given " << c.given.value_or(12345678));
        FakeBroker broker;
        auto m = MQTTSessionManager::create();
        m->sessionExpiryInterval = c.given;
        m->maximumPacketSize = 4096;
        m->connectTo("127.0.0.1", broker.port(), false, 60, c.clean, false, {}, {}, false, {}, {},
                     0, false, std::string("expiry-client"), nullptr, nullptr, 5, nullptr);
        auto connect = broker.expect(MQTTConnect, 5);
        ASSERT_TRUE(connect);
        // Protocol name (6 bytes), level, flags and keep-alive come before the properties.
        const Data& body = connect->data;
        // The bytes are 2 + 4 for the name, 1 for the level, 1 for the flags and 2 for the
        // keep-alive, so the properties begin at offset 10. At least one byte must follow, the
        // length of the property block.
        ASSERT_GT(body.size(), 10u);
        // Bit 1 of the connect flags is clean session, named Clean Start at level 5.
        EXPECT_EQ(body[7] & 0x02, c.clean ? 0x02 : 0x00);
        MQTTProperties properties(body.data() + 10, body.size() - 10);
        ASSERT_FALSE(properties.isMalformed());
        EXPECT_EQ(properties.sessionExpiryInterval, c.sent);
        EXPECT_EQ(properties.maximumPacketSize, 4096u);
        // This manager is local to the case, so the fixture's TearDown does not reach it.
        m->disconnectWithDisconnectHandler(nullptr);
    }
}

// A QoS 0 PUBLISH on "t" of `total` bytes, fixed header included (total of 130 to 16 386);
// at level 5 with an empty property block.
Data publishOfSize(std::size_t total, std::uint8_t level = 4) {
    // For a total of 4096 the remaining length is 4093, encoded in two bytes as 0xFD 0x1F (125 +
    // 31 * 128). The check below on a size of 3 confirms that the length did take two bytes.
    const std::size_t remaining = total - 3; // header byte and two length bytes
    Data packet{0x30};
    MQTTWire::appendVariableLength(packet, remaining);
    EXPECT_EQ(packet.size(), 3u);
    // The topic is a 16-bit length of 1 followed by "t". At QoS 0 no packet identifier comes after
    // it, so the payload starts here, or after the empty property block at level 5.
    MQTTWire::appendUInt16BigEndian(packet, 1);
    packet.push_back('t');
    if (level == 5) packet.push_back(0x00);
    packet.resize(total, 'x');
    return packet;
}

// The maximum packet size bounds what the manager's session takes from the broker: a packet of
// that size arrives, a larger one is a protocol error as soon as its length is read, before
// its body is buffered. (At levels 3 and 4 a PUBLISH past it is dropped instead: see
// OversizedPublishTests; any other packet past it is an error there too.)
TEST_F(ManagerTest, APacketPastTheMaximumPacketSizeIsRefused) {
    struct Case {
        std::uint8_t level;
        std::uint8_t header; // of the packet past the maximum
    };
    // Level 5 is tried with a PUBLISH. Level 4 uses a SUBACK header, because an oversized PUBLISH
    // would be dropped there and the connection would stay open.
    for (const auto& c : std::vector<Case>{{5, 0x30}, {4, 0x90}}) {
        SCOPED_TRACE(::testing::Message() << "level " << int(c.level));
        FakeBroker broker;
        auto m = MQTTSessionManager::create();
        auto r = std::make_shared<ManagerRecorder>();
        m->delegate = r;
        m->maximumPacketSize = 4096;
        m->connectTo("127.0.0.1", broker.port(), false, 60, true, false, {}, {}, false, {}, {}, 0,
                     false, std::string("max-client"), nullptr, nullptr, c.level, nullptr);
        ASSERT_TRUE(broker.acceptConnect(c.level));
        ASSERT_TRUE(waitFor([&] { return m->state() == MQTTSessionManagerStateConnected; }));
        broker.send(publishOfSize(4096, c.level));
        ASSERT_TRUE(waitFor([&] { return r->messages.size() == 1; }));
        // The 6 bytes are 3 of fixed header, 2 of topic length and 1 of topic; level 5 spends one
        // more on its property block. That leaves 4090 bytes of payload at level 4 and 4089 at
        // level 5.
        EXPECT_EQ(r->messages[0].second.size(), 4096u - 6 - (c.level == 5 ? 1 : 0));
        // One byte more, of which only the header is sent: refused without waiting for the rest.
        Data over = publishOfSize(4097);
        over[0] = c.header;
        broker.send(Data(over.begin(), over.begin() + 16));
        EXPECT_TRUE(broker.waitForClientClose());
        EXPECT_EQ(r->messages.size(), 1u);
        EXPECT_TRUE(m->lastErrorCode.has_value());
        m->disconnectWithDisconnectHandler(nullptr);
    }
}

TEST_F(ManagerTest, ReplacedSessionIsClosed) {
    FakeBroker first, second;
    connect(first.port());
    ASSERT_TRUE(first.acceptConnect());
    ASSERT_TRUE(waitFor([&] { return manager->state() == MQTTSessionManagerStateConnected; }));
    // Holding on to the old session keeps its address from being reused, so the comparison below
    // is sound. It also means that the close seen by the first broker cannot come from the session
    // merely being destroyed.
    auto old = manager->session;
    connect(second.port());
    EXPECT_NE(manager->session, old);
    EXPECT_TRUE(first.waitForClientClose());
    ASSERT_TRUE(second.acceptConnect());
    ASSERT_TRUE(waitFor([&] { return manager->state() == MQTTSessionManagerStateConnected; }));
}

// A message accepted while the first broker had not acknowledged it is sent by the session
// that replaces the first one (new connection parameters), never dropped with the old session.
TEST_F(ManagerTest, UnacknowledgedMessagesGoWithTheReplacingSession) {
    FakeBroker first, second;
    connect(first.port());
    ASSERT_TRUE(first.acceptConnect());
    ASSERT_TRUE(waitFor([&] { return manager->state() == MQTTSessionManagerStateConnected; }));
    // A QoS 1 message that was accepted gets a non-zero identifier; 0 would mean that it was not
    // taken.
    ASSERT_NE(manager->sendData(qx::dataFromString("kept"), "t/kept", 1, false), 0);
    // Waiting for the PUBLISH makes sure that the message is in flight, and not just queued, when
    // the session is replaced.
    ASSERT_TRUE(first.expect(MQTTPublish)); // never acknowledged
    connect(second.port());
    ASSERT_TRUE(second.acceptConnect());
    auto resent = second.expect(MQTTPublish);
    ASSERT_TRUE(resent);
    // The body is searched as text because the identifier in the middle may differ on the new
    // connection; the payload is simply its last four bytes.
    std::string packet = qx::stringFromData(resent->data); // topic, identifier, payload
    EXPECT_NE(packet.find("t/kept"), std::string::npos);
    EXPECT_EQ(packet.substr(packet.size() - 4), "kept");
}

TEST_F(ManagerTest, ReconnectsAfterBrokerRestartAndRestoresSubscriptions) {
    Mosquitto broker;
    ASSERT_TRUE(broker.start());
    manager->setSubscriptions(MQTTTopicLevels{{"m/x", 1}});
    connect(broker.port());
    ASSERT_TRUE(waitFor([&] { return manager->effectiveSubscriptions().count("m/x") == 1; }));
    broker.stop();
    ASSERT_TRUE(waitFor([&] { return manager->state() == MQTTSessionManagerStateClosed; }))
        << ::testing::PrintToString(recorder->states);
    EXPECT_TRUE(manager->reconnectTimer->isPending());
    // A restart keeps the port, so the parameters stored in the manager still lead to this broker.
    ASSERT_TRUE(broker.start());
    // This fixture runs on real time, so the limit leaves room for several attempts: the first
    // four waits, 1 + 2 + 4 + 8, add up to 15 s.
    ASSERT_TRUE(waitFor([&] { return manager->state() == MQTTSessionManagerStateConnected; }, 20s));
    ASSERT_TRUE(waitFor([&] { return manager->effectiveSubscriptions().count("m/x") == 1; }));

    // A separate client publishes to the topic. The broker saves nothing across a restart here, so
    // the message arrives only if the manager has really subscribed again.
    auto other = makeSession(broker.port(), 4, nullptr);
    ASSERT_TRUE(other->connectAndWaitTimeout(10));
    other->publishData(qx::dataFromString("after restart"), "m/x", false, 1);
    ASSERT_TRUE(waitFor([&] { return !recorder->messages.empty(); }));
    EXPECT_EQ(recorder->messages[0].first, "m/x");
    other->closeWithDisconnectHandler(nullptr);
}

TEST_F(ManualClockManagerTest, BackOffResetsOnlyAfterTheConnectionHeldAKeepAlive) {
    FakeBroker broker;
    connect(broker.port()); // keep-alive 60 s
    ASSERT_TRUE(broker.acceptConnect());
    ASSERT_TRUE(waitFor([&] { return manager->state() == MQTTSessionManagerStateConnected; }));
    // Taken over at once every time (another client with the same id): the waits keep growing.
    std::vector<double> waits;
    for (int round = 0; round < 3; ++round) {
        broker.closeClient();
        ASSERT_TRUE(waitFor([&] {
            return manager->state() == MQTTSessionManagerStateClosed &&
                   manager->reconnectTimer->isPending();
        }));
        waits.push_back(manager->reconnectTimer->currentRetryInterval);
        // Each round reconnects after exactly the current wait and is cut off again with no time
        // passing on the manual clock, so the connection never holds for a keep-alive interval.
        advance(std::chrono::milliseconds(static_cast<long>(waits.back() * 1000)));
        ASSERT_TRUE(broker.acceptConnect());
        ASSERT_TRUE(waitFor([&] { return manager->state() == MQTTSessionManagerStateConnected; }));
    }
    EXPECT_EQ(waits, (std::vector<double>{1, 2, 4}));
    // A connection that held for a keep-alive interval starts the back-off afresh.
    advance(60s);
    broker.closeClient();
    ASSERT_TRUE(waitFor([&] { return manager->state() == MQTTSessionManagerStateClosed; }));
    EXPECT_EQ(manager->reconnectTimer->currentRetryInterval, 1.0);
}

TEST_F(ManagerTest, EachChangeOfTheWantedSetRequestsOnlyWhatChanged) {
    FakeBroker broker;
    connect(broker.port());
    ASSERT_TRUE(broker.acceptConnect());
    ASSERT_TRUE(waitFor([&] { return manager->state() == MQTTSessionManagerStateConnected; }));
    // Takes the whole packet body as text, identifier and length bytes included, which is enough
    // to search it for a topic name.
    auto topicsOf = [](const std::shared_ptr<MQTTMessage>& m) {
        return std::string(m->data.begin(), m->data.end());
    };
    // Topics added one by one, none granted yet: one SUBSCRIBE each.
    MQTTTopicLevels wanted;
    for (int i = 0; i < 6; ++i) {
        wanted["t" + std::to_string(i)] = 1;
        manager->setSubscriptions(wanted);
    }
    std::vector<std::shared_ptr<MQTTMessage>> subscribes;
    for (int i = 0; i < 6; ++i) {
        subscribes.push_back(broker.expect(MQTTSubscribe));
        ASSERT_TRUE(subscribes.back());
        EXPECT_NE(topicsOf(subscribes.back()).find("t" + std::to_string(i)), std::string::npos);
    }
    // Removed before its SUBACK: unsubscribed once, and its late grant does not count.
    wanted.erase("t5");
    manager->setSubscriptions(wanted);
    // Setting the same set again must send nothing. The first call has already asked for "t5" to
    // be removed, though its UNSUBACK is still outstanding, and the silence checked below would
    // catch a second request.
    manager->setSubscriptions(wanted);
    auto unsubscribe = broker.expect(MQTTUnsubscribe);
    ASSERT_TRUE(unsubscribe);
    EXPECT_NE(topicsOf(unsubscribe).find("t5"), std::string::npos);
    EXPECT_TRUE(broker.silentFor(100ms));
    // All six requests are granted, the one for "t5" included, and only then is the UNSUBSCRIBE
    // acknowledged. The manager therefore sees a grant for a topic it no longer wants.
    for (const auto& sub : subscribes)
        broker.send({0x90, 0x03, static_cast<std::uint8_t>(sub->mid >> 8),
                     static_cast<std::uint8_t>(sub->mid), 0x01});
    broker.send({0xB0, 0x02, static_cast<std::uint8_t>(unsubscribe->mid >> 8),
                 static_cast<std::uint8_t>(unsubscribe->mid)});
    MQTTTopicLevels granted{{"t0", 1}, {"t1", 1}, {"t2", 1}, {"t3", 1}, {"t4", 1}};
    ASSERT_TRUE(waitFor([&] { return manager->effectiveSubscriptions() == granted; }));
    EXPECT_TRUE(broker.silentFor(100ms));
    // Checked once more after the pause, so that a late grant adding "t5" would be noticed.
    EXPECT_EQ(manager->effectiveSubscriptions(), granted);
}

TEST_F(ManualClockManagerTest, MessagesSentWhileTheBrokerIsDownAreDeliveredAfterItsReturn) {
    Mosquitto::Options options;
    options.verbose = false;
    Mosquitto broker(options);
    ASSERT_TRUE(broker.start());
    // The broker wrapper's settings: level 3, clean session.
    manager->connectTo("127.0.0.1", broker.port(), false, 60, true, false, std::string("u"),
                       std::string("p"), false, std::nullopt, std::nullopt, 0, false,
                       std::string("down-client"), nullptr, nullptr, 3, nullptr);
    ASSERT_TRUE(waitFor([&] { return manager->state() == MQTTSessionManagerStateConnected; }));
    broker.stop();
    // Waits for both conditions because the clock may only be advanced once the timer is armed;
    // time moved earlier would pass without starting an attempt.
    auto failedAttempt = [&] {
        return waitFor([&] {
            return manager->state() == MQTTSessionManagerStateClosed &&
                   manager->reconnectTimer->isPending();
        });
    };
    ASSERT_TRUE(failedAttempt());
    std::vector<std::uint16_t> ids;
    // The messages are handed over while no connection exists, and each must still get an
    // identifier. Their payloads "0" to "12" later show the order.
    for (int i = 0; i < 13; ++i)
        ids.push_back(manager->sendData(qx::dataFromString(std::to_string(i)), "down/t", 1, false));
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 0), 0);
    // Two more attempts fail with the messages waiting, so these have to outlast several sessions
    // and not just the first reconnect.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_TRUE(failedAttempt());
        advance(std::chrono::milliseconds(
            static_cast<long>(manager->reconnectTimer->currentRetryInterval * 1000)));
    }
    ASSERT_TRUE(failedAttempt());

    ASSERT_TRUE(broker.start());
    // The subscriber is in place before the manager may reconnect, which the standing clock
    // guarantees. Messages published earlier would reach no one, as they are not retained.
    auto received = std::make_shared<SessionRecorder>();
    auto subscriber = makeSession(broker.port(), 4, received);
    ASSERT_TRUE(subscriber->connectAndWaitTimeout(10));
    ASSERT_TRUE(subscriber->subscribeAndWaitToTopic("down/t", 1, 10));
    advance(std::chrono::milliseconds(
        static_cast<long>(manager->reconnectTimer->currentRetryInterval * 1000)));
    ASSERT_TRUE(waitFor([&] { return received->messages.size() == 13; }, 20s))
        << received->messages.size();
    // The payloads must come in the order they were sent; with 13 received, a duplicate would push
    // another message out of its place.
    for (std::size_t i = 0; i < 13; ++i)
        EXPECT_EQ(qx::stringFromData(received->messages[i].data), std::to_string(i));
    subscriber->closeWithDisconnectHandler(nullptr);
}
