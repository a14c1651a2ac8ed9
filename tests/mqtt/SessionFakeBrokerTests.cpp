// The session against a scripted broker: what a real broker never sends.
#include "SessionSupport.h"
#include "mqtt/MQTTException.h"
#include "mqtt/MQTTInMemoryPersistence.h"
#include "mqtt/MQTTStrict.h"
#include "mqtt/MQTTWire.h"
#include "platform/dispatch/Clock.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace qx::test;
using namespace std::chrono_literals;
using qx::Data;

namespace {

// Writes the header byte, then the remaining length computed from the body, then the body
// untouched. The length field therefore agrees with the body: packet(0x20, {0, 0, 0}) gives 20 03
// 00 00 00. A case that needs a broken length field has to spell out its bytes by hand.
Data packet(std::uint8_t header, const Data& body) {
    Data d{header};
    MQTTWire::appendVariableLength(d, body.size());
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

// Encodes a well-formed PUBLISH with the library's own encoder, as opposed to the hand-made bytes
// of packet(). The level has to match that of the session under test, because level 5 puts a
// property length before the payload. QoS 0 callers pass 0 as mid, since such a packet carries no
// identifier.
Data publishPacket(const std::string& topic, std::uint8_t qos, std::uint16_t mid,
                   const std::string& payload, std::uint8_t level = 4) {
    return MQTTMessage::publishMessageWithData(qx::dataFromString(payload), topic, qos, mid, false,
                                               false, level)
        ->wireFormat();
}

// Holds one scripted broker and the current session of a test. Tests that loop over cases put a
// new recorder in place before making the next session, because a recorder accumulates events over
// its whole life. Members are destroyed in reverse order, so the session reference goes before the
// broker, and the broker before home.
struct SessionTest : ::testing::Test {
    TempHome home;
    FakeBroker broker;
    std::shared_ptr<SessionRecorder> recorder = std::make_shared<SessionRecorder>();
    std::shared_ptr<MQTTSession> session;
    // Two levels tell three states apart: outer empty means the connect handler has not run, outer
    // set with inner empty means it ran without an error, and both set means it ran with one.
    // Waiting on has_value() thus waits for the call itself, whatever its outcome.
    std::optional<std::optional<qx::Error>> connectResult;

    // Makes a new session and begins to connect, but leaves the CONNECT for the test to read and
    // answer, so a test can reply with a refusal, garbage or nothing. Tests that just need an open
    // connection use connect().
    void start(std::uint8_t level = 4) {
        session = makeSession(broker.port(), level, recorder);
        session->connectWithConnectHandler([this](const auto& e) { connectResult = e; });
    }
    // Completes the handshake: props are raw property bytes for the CONNACK, and the status is
    // polled because the session handles the answer after the broker has sent it. The ASSERT
    // macros need a void function, and a failure in one returns from this helper alone, not from
    // the calling test.
    void connect(std::uint8_t level = 4, std::uint8_t flags = 0, const Data& props = {}) {
        start(level);
        ASSERT_TRUE(broker.acceptConnect(level, flags, props));
        ASSERT_TRUE(waitFor([&] { return session->status() == MQTTSessionStatusConnected; }));
    }
    // The clock and the strict flag are process-wide, so both are put back here, or the next test
    // would inherit them. The session is closed first, while the clock it ran under is still
    // installed; it is null when a test ends before making one.
    void TearDown() override {
        if (session) session->closeWithDisconnectHandler(nullptr);
        qx::dispatch::Clock::setCurrent(nullptr);
        MQTTStrict::setStrict(false);
    }
};

// SetUp installs the clock before the test body runs, so a session made there is under manual time
// from its start. The inherited TearDown takes the clock out again.
struct ManualClockSessionTest : SessionTest {
    std::shared_ptr<qx::dispatch::ManualClock> clock =
        std::make_shared<qx::dispatch::ManualClock>();
    void SetUp() override { qx::dispatch::Clock::setCurrent(clock); }
    // Moves the time, then drains the main loop until a pass reports no work. One pass is not
    // enough, since a timer handler may queue further work while it runs.
    void advance(qx::dispatch::Duration d) {
        clock->advance(d);
        while (qx::dispatch::MainLoop::drain() > 0) {
        }
    }
};

} // namespace

// Walks through refused connects and checks the error handed to the connect handler, the events
// and the order of the delegate calls. At level 4 the codes 1 to 5 come through as the error code;
// the level 5 reason 0x87 comes out as 6.
TEST_F(SessionTest, ConnackRefusalsGiveTheirErrors) {
    struct Case {
        std::uint8_t level, code;
        std::int64_t errorCode;
        const char* text;
    };
    for (const auto& c : std::vector<Case>{{4, 1, 1, "MQTT CONNACK: unacceptable protocol version"},
                                           {4, 2, 2, "MQTT CONNACK: identifier rejected"},
                                           {4, 3, 3, "MQTT CONNACK: server unavailable"},
                                           {4, 4, 4, "MQTT CONNACK: bad user name or password"},
                                           {4, 5, 5, "MQTT CONNACK: not authorized"},
                                           {5, 0x87, 6, "MQTT CONNACK: reserved for future use"}}) {
        // Both resets matter: the events are compared as a whole list below, and a leftover
        // connectResult would satisfy the wait before this row's CONNACK was handled.
        recorder = std::make_shared<SessionRecorder>();
        connectResult.reset();
        start(c.level);
        ASSERT_TRUE(broker.expect(MQTTConnect, c.level));
        broker.sendConnack(c.code, 0, c.level);
        ASSERT_TRUE(waitFor([&] { return connectResult.has_value(); })) << int(c.code);
        ASSERT_TRUE(connectResult->has_value());
        EXPECT_EQ((*connectResult)->code, c.errorCode);
        EXPECT_EQ((*connectResult)->localizedDescription(), c.text);
        EXPECT_EQ(recorder->events, (std::vector<std::int64_t>{MQTTSessionEventConnectionRefused,
                                                               MQTTSessionEventConnectionClosed}));
        // The dedicated callbacks come in the opposite order to the events: closed before refused,
        // while the refused event precedes the closed one. Both orders are pinned here.
        EXPECT_EQ(recorder->calls, (std::vector<std::string>{"closed", "refused"}));
        EXPECT_EQ(session->status(), MQTTSessionStatusClosed);
        broker.closeClient();
    }
}

// TCP keeps no packet boundaries, so the reader has to cope with both extremes: one packet spread
// over four reads, and two packets arriving in one buffer.
TEST_F(SessionTest, ConnackByteByByteAndCoalescedWithAPublish) {
    start();
    ASSERT_TRUE(broker.expect(MQTTConnect));
    broker.sendByteByByte({0x20, 0x02, 0x00, 0x00});
    ASSERT_TRUE(waitFor([&] { return session->status() == MQTTSessionStatusConnected; }));
    // Both packets go out in a single send. A reader that stopped after the first one would leave
    // "two" in its buffer and the wait for two messages would time out.
    Data two = publishPacket("a", 0, 0, "one");
    Data second = publishPacket("b", 0, 0, "two");
    two.insert(two.end(), second.begin(), second.end());
    broker.send(two);
    ASSERT_TRUE(waitFor([&] { return recorder->messages.size() == 2; }));
    EXPECT_EQ(recorder->messages[1].topic, "b");
    EXPECT_EQ(qx::stringFromData(recorder->messages[1].data), "two");
}

// Two ways to spoil the handshake, told apart by their error: a CONNACK that cannot be parsed
// gives IllegalMessageReceived, while a valid packet of another type gives NoConnack.
TEST_F(SessionTest, WrongConnackLengthAndPacketsBeforeConnack) {
    start();
    ASSERT_TRUE(broker.expect(MQTTConnect));
    // A level 4 CONNACK of 3 bytes does not even parse.
    broker.send(packet(0x20, {0, 0, 0}));
    ASSERT_TRUE(waitFor([&] { return connectResult.has_value(); }));
    EXPECT_EQ((*connectResult)->code, MQTTSessionErrorIllegalMessageReceived);
    EXPECT_EQ(recorder->events.front(), MQTTSessionEventProtocolError);

    broker.closeClient();
    // Without this reset the second wait would end at once on the error of the first half.
    connectResult.reset();
    start();
    ASSERT_TRUE(broker.expect(MQTTConnect));
    broker.send(publishPacket("t", 0, 0, "x"));
    ASSERT_TRUE(waitFor([&] { return connectResult.has_value(); }));
    EXPECT_EQ((*connectResult)->code, MQTTSessionErrorNoConnack);
}

// Each case runs on a connection that is already up. The session has to report a protocol error,
// deliver no message and close, rather than skip the bad packet and read on.
TEST_F(SessionTest, MalformedPacketsAreProtocolErrorsNotCrashes) {
    struct Case {
        const char* name;
        Data bytes;
        std::uint8_t level;
    };
    // PUBACK must have zero flag bits, so 0x42 is invalid, and a length field may take four bytes
    // at most. The property length 0x7F claims 127 bytes where one follows; four 0xFF bytes never
    // end the number. In the PUBACK, the 3 property bytes fit, but the string inside them claims 9
    // bytes and has none. The SUBACK claims 5 property bytes and holds 3.
    for (const auto& c : std::vector<Case>{
             {"puback with qos bits", packet(0x42, {0, 1}), 4},
             {"five length bytes", {0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 4},
             {"publish with a property length past the body", packet(0x30, {0, 1, 't', 0x7F, 1}),
              5},
             {"publish with a negative-looking property length",
              packet(0x32, {0, 1, 't', 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}), 5},
             {"puback with truncated reason string", packet(0x40, {0, 1, 0, 3, 0x1F, 0, 9}), 5},
             {"suback with broken properties", packet(0x90, {0, 1, 0x05, 0x1F, 0, 9}), 5}}) {
        // With a fresh recorder, events[0] is what the successful connect left behind, so
        // events[1] is the first reaction to the bad packet.
        recorder = std::make_shared<SessionRecorder>();
        connect(c.level);
        broker.send(c.bytes);
        ASSERT_TRUE(waitFor([&] { return session->status() == MQTTSessionStatusClosed; }))
            << c.name;
        ASSERT_GE(recorder->events.size(), 2u);
        EXPECT_EQ(recorder->events[1], MQTTSessionEventProtocolError) << c.name;
        EXPECT_TRUE(recorder->messages.empty()) << c.name;
        broker.closeClient();
    }
}

// A packet that is merely incomplete is not malformed: the header announces two bytes, one
// arrives, and the session goes on waiting until the connection ends. So the event is
// ClosedByBroker instead of ProtocolError, and the connect error is NoConnackReceived, a different
// code from NoConnack.
TEST_F(SessionTest, TruncatedPacketThenCloseIsAClosedByBroker) {
    start();
    ASSERT_TRUE(broker.expect(MQTTConnect));
    broker.send({0x20, 0x02, 0x00}); // one byte short
    broker.closeClient();
    ASSERT_TRUE(waitFor([&] { return connectResult.has_value(); }));
    EXPECT_EQ((*connectResult)->code, MQTTSessionErrorNoConnackReceived);
    EXPECT_EQ(recorder->events.front(), MQTTSessionEventConnectionClosedByBroker);
}

TEST_F(SessionTest, ServerKeepAliveAndLimitsAreHonoured) {
    // Server Keep Alive 30, Receive Maximum 2, Maximum QoS 1, Retain Available 0,
    // Maximum Packet Size 64.
    connect(5, 0, {0x13, 0, 30, 0x21, 0, 2, 0x24, 1, 0x25, 0, 0x27, 0, 0, 0, 64});
    EXPECT_EQ(session->serverKeepAlive(), 30);
    EXPECT_EQ(session->effectiveKeepAlive(), 30);

    // Collects the error codes in call order, with 0 standing for success. The list is compared
    // without any wait, so the handler has to be called before publishData returns.
    std::vector<std::int64_t> errors;
    auto handler = [&](const std::optional<qx::Error>& e) { errors.push_back(e ? e->code : 0); };
    // Each of the three calls breaks one limit: QoS 2 against a maximum of 1, a retained message,
    // and a payload of 100 bytes against a packet size of 64. The return value 0 says that no
    // identifier was assigned.
    EXPECT_EQ(session->publishData(Data{1}, "t", false, 2, handler), 0);
    EXPECT_EQ(session->publishData(Data{1}, "t", true, 0, handler), 0);
    // The parentheses matter: they make 100 bytes of value 1, while braces would make the two
    // bytes 100 and 1.
    EXPECT_EQ(session->publishData(Data(100, 1), "t", false, 1, handler), 0);
    EXPECT_EQ(errors, (std::vector<std::int64_t>{MQTTSessionErrorQoSNotSupported,
                                                 MQTTSessionErrorRetainNotSupported,
                                                 MQTTSessionErrorPacketTooLarge}));
    // Receive Maximum 2: the third QoS 1 message waits.
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(session->publishData(Data{1}, "t", false, 1), 0);
    auto first = broker.expect(MQTTPublish, 5);
    auto second = broker.expect(MQTTPublish, 5);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(broker.silentFor(100ms));
    // Acknowledging the first message frees one of the two places, which lets the third one out.
    // The refused publishes above took no place, or fewer than two would have been sent.
    broker.send(MQTTMessage::pubackMessageWithMessageId(first->mid, 5)->wireFormat());
    EXPECT_TRUE(broker.expect(MQTTPublish, 5));
}

// At level 5 an acknowledgement can carry a failure code, and 0x80 or above ends the flow. The
// code reaches the publish handler unchanged, the message counts as failed instead of delivered,
// and the stored flow is removed so that nothing is left to resend.
TEST_F(SessionTest, RefusedPublishesFailTheirFlows) {
    connect(5);
    std::vector<std::int64_t> results;
    auto handler = [&](const std::optional<qx::Error>& e) { results.push_back(e ? e->code : 0); };
    std::uint16_t q1 = session->publishData(Data{1}, "t", false, 1, handler);
    std::uint16_t q2 = session->publishData(Data{2}, "t", false, 2, handler);
    ASSERT_TRUE(broker.expect(MQTTPublish, 5));
    ASSERT_TRUE(broker.expect(MQTTPublish, 5));
    broker.send(MQTTMessage::pubackMessageWithMessageId(q1, 5, 0x87)->wireFormat());
    broker.send(MQTTMessage::pubrecMessageWithMessageId(q2, 5, 0x80)->wireFormat());
    ASSERT_TRUE(waitFor([&] { return results.size() == 2; }));
    EXPECT_EQ(results, (std::vector<std::int64_t>{0x87, 0x80}));
    EXPECT_TRUE(recorder->delivered.empty());
    EXPECT_EQ(recorder->failed.size(), 2u);
    EXPECT_TRUE(session->persistence->allFlowsforClientId(session->clientId(), false).empty());
    EXPECT_TRUE(broker.silentFor(100ms)); // no PUBREL after the refused PUBREC
}

TEST_F(SessionTest, SendWindowQueuesAndReleasesInOrder) {
    connect();
    session->persistence->maxWindowSize = 2; // three in flight
    // All five calls return an identifier at once, including the two messages that have to wait,
    // so mids holds the publishing order to compare the wire against.
    std::vector<std::uint16_t> mids;
    for (int i = 0; i < 5; ++i)
        mids.push_back(session->publishData(Data{1}, "w", false, 1));
    std::vector<std::uint16_t> seen;
    for (int i = 0; i < 3; ++i)
        seen.push_back(broker.expect(MQTTPublish)->mid);
    EXPECT_EQ(seen, std::vector<std::uint16_t>(mids.begin(), mids.begin() + 3));
    EXPECT_TRUE(broker.silentFor(100ms));
    // One acknowledgement lets exactly the oldest waiting message go, mids[3]. Its dup flag stays
    // clear because waiting in the queue is not a transmission.
    broker.send(MQTTMessage::pubackMessageWithMessageId(mids[0], 4)->wireFormat());
    auto next = broker.expect(MQTTPublish);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->mid, mids[3]);
    EXPECT_FALSE(next->dupFlag);
}

// Follows a QoS 2 message through a resend at each stage. Time moves by hand in steps of 21
// seconds, long enough for a resend to fall due, so the test does not have to sit through them.
TEST_F(ManualClockSessionTest, UnacknowledgedPublishIsResentWithDup) {
    connect();
    std::uint16_t mid = session->publishData(qx::dataFromString("p"), "r", false, 2);
    auto first = broker.expect(MQTTPublish);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->dupFlag);
    advance(21s);
    auto again = broker.expect(MQTTPublish);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->dupFlag);
    EXPECT_EQ(again->mid, mid);
    // From PUBREC on, the flow is in its release stage, so what is repeated after the next step
    // must be the PUBREL. Sending the PUBLISH again here would go back a stage in the handshake.
    broker.send(MQTTMessage::pubrecMessageWithMessageId(mid, 4)->wireFormat());
    ASSERT_TRUE(broker.expect(MQTTPubrel));
    advance(21s);
    EXPECT_TRUE(broker.expect(MQTTPubrel)); // PUBREL retransmitted too
    broker.send(MQTTMessage::pubcompMessageWithMessageId(mid, 4)->wireFormat());
    ASSERT_TRUE(waitFor([&] { return !recorder->delivered.empty(); }));
    EXPECT_EQ(recorder->delivered.front(), mid);
}

TEST_F(ManualClockSessionTest, MissingPingrespClosesTheConnection) {
    connect();
    // The interval is set on a session that is already connected, so the test closes it and
    // connects again to get a connection that starts out with 10 seconds.
    session->keepAliveInterval = 10;
    session->closeWithDisconnectHandler(nullptr);
    broker.closeClient();
    session->connect();
    ASSERT_TRUE(broker.acceptConnect());
    ASSERT_TRUE(waitFor([&] { return session->status() == MQTTSessionStatusConnected; }));
    advance(10s);
    ASSERT_TRUE(broker.expect(MQTTPingreq));
    broker.send({0xD0, 0x00});
    // The clock may only move on once the session has read this PINGRESP. Otherwise the next step
    // could count the first ping as unanswered.
    ASSERT_TRUE(waitFor([&] {
        return std::count(recorder->receivedTypes.begin(), recorder->receivedTypes.end(),
                          MQTTPingresp) == 1;
    }));
    advance(10s);
    ASSERT_TRUE(broker.expect(MQTTPingreq));
    // Both lists are cleared together so that their first entries belong to the same event, the
    // one raised by the second, unanswered ping.
    recorder->events.clear();
    recorder->eventErrors.clear();
    advance(15s); // 1.5 keep-alive periods without an answer
    ASSERT_TRUE(waitFor([&] { return session->status() == MQTTSessionStatusClosed; }));
    ASSERT_FALSE(recorder->events.empty());
    EXPECT_EQ(recorder->events.front(), MQTTSessionEventConnectionError);
    EXPECT_EQ(recorder->eventErrors.front()->code, MQTTSessionErrorKeepAliveTimeout)
        << recorder->eventErrors.front()->description();
}

// An incoming QoS 2 message is stored at PUBREC and handed over at PUBREL. If the broker reports
// on reconnect that it has no session, the stored message is dropped, because identifier 7 may now
// stand for something else on the broker's side.
TEST_F(SessionTest, IncomingQos2FlowsAreDroppedWithoutSessionPresent) {
    connect();
    // Set after the first connect, so it applies to the second CONNECT, the one that asks the
    // broker to resume.
    session->cleanSessionFlag = false;
    broker.send(publishPacket("q2", 2, 7, "held"));
    ASSERT_TRUE(broker.expect(MQTTPubrec));
    EXPECT_EQ(session->persistence->allFlowsforClientId(session->clientId(), true).size(), 1u);
    session->closeWithDisconnectHandler(nullptr);
    broker.closeClient();
    session->connect();
    ASSERT_TRUE(broker.acceptConnect(4, 0x00)); // no session present
    ASSERT_TRUE(waitFor([&] { return session->status() == MQTTSessionStatusConnected; }));
    EXPECT_TRUE(session->persistence->allFlowsforClientId(session->clientId(), true).empty());
    // The dropped message is never delivered, but the broker's PUBREL is still completed.
    broker.send(MQTTMessage::pubrelMessageWithMessageId(7, 4)->wireFormat());
    auto comp = broker.expect(MQTTPubcomp);
    ASSERT_TRUE(comp);
    EXPECT_EQ(comp->mid, 7);
    EXPECT_TRUE(recorder->messages.empty());
}

// The counterpart of the level 4 test above: a level 3 CONNACK cannot say that the session is
// gone, so the stored message is kept, and the PUBREL after the reconnect both completes and
// delivers it.
TEST_F(SessionTest, IncomingQos2FlowsSurviveAReconnectAtLevel3) {
    connect(3);
    session->cleanSessionFlag = false;
    broker.send(publishPacket("q2", 2, 7, "held", 3));
    ASSERT_TRUE(broker.expect(MQTTPubrec, 3));
    session->closeWithDisconnectHandler(nullptr);
    broker.closeClient();
    session->connect();
    ASSERT_TRUE(broker.acceptConnect(3)); // level 3 has no session-present flag
    ASSERT_TRUE(waitFor([&] { return session->status() == MQTTSessionStatusConnected; }));
    broker.send(MQTTMessage::pubrelMessageWithMessageId(7, 3)->wireFormat());
    auto comp = broker.expect(MQTTPubcomp, 3);
    ASSERT_TRUE(comp);
    EXPECT_EQ(comp->mid, 7);
    ASSERT_EQ(recorder->messages.size(), 1u);
    EXPECT_EQ(recorder->messages[0].topic, "q2");
    EXPECT_EQ(qx::stringFromData(recorder->messages[0].data), "held");
}

// Brings three messages to different stages before the connection goes: "a" sent but
// unacknowledged, "b" already at PUBREL, "c" accepted while offline. No failed connect may drop
// them or call their handlers with an error, and all three have to complete in the end.
TEST_F(SessionTest, OutgoingMessagesOutliveFailedAndCleanConnects) {
    for (std::uint8_t level : {3, 4}) {
        recorder = std::make_shared<SessionRecorder>();
        connect(level);
        std::vector<std::optional<qx::Error>> results;
        auto handler = [&](const std::optional<qx::Error>& e) { results.push_back(e); };
        auto inFlight = session->publishData(qx::dataFromString("a"), "t", false, 1, handler);
        auto released = session->publishData(qx::dataFromString("b"), "t", false, 2, handler);
        ASSERT_TRUE(broker.expect(MQTTPublish, level));
        ASSERT_TRUE(broker.expect(MQTTPublish, level));
        broker.send(MQTTMessage::pubrecMessageWithMessageId(released, level)->wireFormat());
        ASSERT_TRUE(broker.expect(MQTTPubrel, level));
        broker.closeClient();
        ASSERT_TRUE(waitFor([&] { return session->status() == MQTTSessionStatusClosed; }));
        // Accepted while the broker is away, then two connects that fail.
        auto queued = session->publishData(qx::dataFromString("c"), "t", false, 1, handler);
        EXPECT_NE(queued, 0);
        // Each round is refused with code 3 and closes again. An error handed to a publish handler
        // here would show up in results, which must hold three empty entries at the end.
        for (int attempt = 0; attempt < 2; ++attempt) {
            session->connect();
            ASSERT_TRUE(broker.expect(MQTTConnect, level));
            broker.sendConnack(3, 0, level); // server unavailable
            ASSERT_TRUE(waitFor([&] { return session->status() == MQTTSessionStatusClosed; }));
            broker.closeClient();
        }
        // A clean session on the broker: every message goes again from the start, in order.
        session->connect();
        ASSERT_TRUE(broker.acceptConnect(level));
        std::vector<std::pair<std::uint16_t, std::string>> sent;
        for (int i = 0; i < 3; ++i) {
            auto publish = broker.expect(MQTTPublish, level);
            ASSERT_TRUE(publish);
            // Takes the last character alone: the payloads are one letter long, so this finds them
            // whatever precedes them in data.
            std::string body = qx::stringFromData(publish->data);
            sent.emplace_back(publish->mid, body.substr(body.size() - 1));
        }
        // The identifiers are the original ones. "b" starts over with a PUBLISH although it had
        // reached PUBREL, since a broker with a clean session no longer knows the message to be
        // released.
        EXPECT_EQ(sent, (std::vector<std::pair<std::uint16_t, std::string>>{
                            {inFlight, "a"}, {released, "b"}, {queued, "c"}}));
        broker.send(MQTTMessage::pubackMessageWithMessageId(inFlight, level)->wireFormat());
        broker.send(MQTTMessage::pubrecMessageWithMessageId(released, level)->wireFormat());
        ASSERT_TRUE(broker.expect(MQTTPubrel, level));
        broker.send(MQTTMessage::pubcompMessageWithMessageId(released, level)->wireFormat());
        broker.send(MQTTMessage::pubackMessageWithMessageId(queued, level)->wireFormat());
        ASSERT_TRUE(waitFor([&] { return results.size() == 3; }));
        for (const auto& r : results)
            EXPECT_FALSE(r.has_value());
        EXPECT_TRUE(session->persistence->allFlowsforClientId(session->clientId(), false).empty());
        session->closeWithDisconnectHandler(nullptr);
        broker.closeClient();
    }
}

TEST_F(SessionTest, AliasedTopicsAreResolvedWhenAnnounced) {
    // PUBLISH QoS 0 at level 5 with a topic (possibly empty) and a Topic Alias property.
    auto aliased = [](const std::string& topic, std::uint16_t alias, const std::string& payload) {
        Data body;
        MQTTWire::appendMQTTString(body, topic);
        // A property length of 3, then the identifier 0x23 and the alias as two bytes, high byte
        // first: alias 2 gives 03 23 00 02. At QoS 0 no packet identifier stands between the topic
        // and the properties.
        body.insert(body.end(), {0x03, 0x23, static_cast<std::uint8_t>(alias >> 8),
                                 static_cast<std::uint8_t>(alias)});
        body.insert(body.end(), payload.begin(), payload.end());
        return packet(0x30, body);
    };
    // Does not use start(), because the maximum has to be set before the CONNECT that announces it
    // goes out.
    session = makeSession(broker.port(), 5, recorder);
    session->topicAliasMaximum = 4;
    session->connect();
    ASSERT_TRUE(broker.acceptConnect(5));
    ASSERT_TRUE(waitFor([&] { return session->status() == MQTTSessionStatusConnected; }));
    // The first packet binds alias 2 to "a/b" and the empty topic of the second looks it up. The
    // third binds 2 to "c", so the fourth resolves to "c".
    broker.send(aliased("a/b", 2, "first"));
    broker.send(aliased("", 2, "second"));
    broker.send(aliased("c", 2, "third")); // the alias now stands for another topic
    broker.send(aliased("", 2, "fourth"));
    ASSERT_TRUE(waitFor([&] { return recorder->messages.size() == 4; }));
    std::vector<std::string> topics;
    for (const auto& m : recorder->messages)
        topics.push_back(m.topic);
    EXPECT_EQ(topics, (std::vector<std::string>{"a/b", "a/b", "c", "c"}));
    // An alias never set, or beyond the announced maximum, is a protocol error.
    broker.send(aliased("", 3, "unknown"));
    ASSERT_TRUE(waitFor([&] { return session->status() == MQTTSessionStatusClosed; }));
    EXPECT_EQ(recorder->messages.size(), 4u);
    ASSERT_FALSE(recorder->events.empty());
    EXPECT_NE(
        std::find(recorder->events.begin(), recorder->events.end(), MQTTSessionEventProtocolError),
        recorder->events.end());
    broker.closeClient();
    session->connect(); // the table belongs to one connection
    ASSERT_TRUE(broker.acceptConnect(5));
    ASSERT_TRUE(waitFor([&] { return session->status() == MQTTSessionStatusConnected; }));
    // Alias 2 stood for "c" on the earlier connection. Here it has not been set yet, so the packet
    // must close the session instead of being delivered under the old topic.
    broker.send(aliased("", 2, "stale"));
    ASSERT_TRUE(waitFor([&] { return session->status() == MQTTSessionStatusClosed; }));
    broker.closeClient();
    session->connect();
    ASSERT_TRUE(broker.acceptConnect(5));
    ASSERT_TRUE(waitFor([&] { return session->status() == MQTTSessionStatusConnected; }));
    // This packet carries a topic, so the number alone is at fault: 5 is above the announced
    // maximum of 4.
    broker.send(aliased("x", 5, "too high"));
    ASSERT_TRUE(waitFor([&] { return session->status() == MQTTSessionStatusClosed; }));
    EXPECT_EQ(recorder->messages.size(), 4u);
}

// The delegate's answer decides whether a QoS 1 message is acknowledged. For QoS 2, PUBREC goes
// out first and the message count stays at 1 until the PUBREL arrives.
TEST_F(SessionTest, Qos2DeliveryWaitsForPubrelAndFeedback) {
    connect();
    recorder->feedback = false;
    broker.send(publishPacket("x", 1, 5, "no-ack"));
    ASSERT_TRUE(waitFor([&] { return recorder->messages.size() == 1; }));
    EXPECT_TRUE(broker.silentFor(100ms)); // no PUBACK when the delegate declines
    recorder->feedback = true;
    broker.send(publishPacket("x", 2, 6, "two"));
    ASSERT_TRUE(broker.expect(MQTTPubrec));
    EXPECT_EQ(recorder->messages.size(), 1u);
    broker.send(MQTTMessage::pubrelMessageWithMessageId(6, 4)->wireFormat());
    auto comp = broker.expect(MQTTPubcomp);
    ASSERT_TRUE(comp);
    EXPECT_EQ(comp->mid, 6);
    ASSERT_EQ(recorder->messages.size(), 2u);
    EXPECT_EQ(recorder->messages[1].qos, 2);
    // Our PUBCOMP was lost and the broker repeats its PUBREL: completed again, not redelivered.
    broker.send(MQTTMessage::pubrelMessageWithMessageId(6, 4)->wireFormat());
    comp = broker.expect(MQTTPubcomp);
    ASSERT_TRUE(comp);
    EXPECT_EQ(comp->mid, 6);
    EXPECT_EQ(recorder->messages.size(), 2u);
}

// A PUBREL without a matching flow must still be answered, or the broker could not finish its
// handshake. It neither delivers a message nor costs the connection. Levels 3 and 4 have no reason
// code in PUBCOMP, so that check applies to level 5 alone.
TEST_F(SessionTest, PubrelForAnUnknownIdentifierIsCompletedAtEveryLevel) {
    for (std::uint8_t level : {3, 4, 5}) {
        recorder = std::make_shared<SessionRecorder>();
        connect(level);
        broker.send(MQTTMessage::pubrelMessageWithMessageId(42, level)->wireFormat());
        auto comp = broker.expect(MQTTPubcomp, level);
        ASSERT_TRUE(comp) << int(level);
        EXPECT_EQ(comp->mid, 42);
        // At level 5 the reason says the identifier was not found.
        if (level == 5) {
            EXPECT_EQ(comp->returnCode, 0x92);
        }
        EXPECT_TRUE(recorder->messages.empty());
        EXPECT_EQ(session->status(), MQTTSessionStatusConnected);
        session->closeWithDisconnectHandler(nullptr);
        broker.closeClient();
    }
}

// QoS has the values 0 to 2, and a topic has a two-byte length, so 70000 characters exceed the
// limit of 65535. With strict checks off, such values do not raise: the call returns 0, and a
// publish also reports Unencodable to its handler.
TEST_F(SessionTest, UnencodableValuesNeverReachTheWire) {
    connect();
    std::optional<std::int64_t> code;
    EXPECT_EQ(session->publishData(Data{1}, "t", false, 3,
                                   [&](const auto& e) { code = e ? e->code : 0; }),
              0);
    EXPECT_EQ(code, MQTTSessionErrorUnencodable);
    code.reset();
    EXPECT_EQ(session->publishData(Data{1}, std::string(70000, 't'), false, 0,
                                   [&](const auto& e) { code = e ? e->code : 0; }),
              0);
    EXPECT_EQ(code, MQTTSessionErrorUnencodable);
    EXPECT_EQ(session->subscribeToTopic("s", 3), 0);
    EXPECT_TRUE(broker.silentFor(100ms));
}

// Every row must throw, and the exception name is compared as a whole, so the texts are pinned to
// the letter and have to change together with the code that raises them.
TEST_F(SessionTest, StrictChecksRaiseBeforeAnythingChanges) {
    MQTTStrict::setStrict(true);
    session = makeSession(broker.port(), 4, recorder);
    struct Case {
        std::function<void()> call;
        const char* name;
    };
    std::vector<Case> cases{
        {[&] { session->subscribeToTopics({}); },
         "topicFilter array in SUBSCRIBE or UNSUBSRIBE must not be empty"},
        {[&] { session->subscribeToTopic("a/b+", 0); },
         "singlelevel wildcard must be alone on a level of a topic filter"},
        {[&] { session->subscribeToTopic("a/#/b", 0); },
         "multilevel wildcard must be on the last level of a topic filter"},
        {[&] { session->subscribeToTopic("a/b#", 0); },
         "multilevel wildcard must be alone on a level of a topic filter"},
        {[&] { session->subscribeToTopic("sport/#", 3); }, "Illegal QoS level"},
        {[&] { session->publishData({}, "", false, 0); },
         "topic must not at least 1 character long"},
        {[&] { session->publishData({}, "a/#", false, 0); }, "topic must not contain wildcards"},
        {[&] {
             // The password stays set on the shared session after this row, which is why the row
             // comes last.
             session->password = "p";
             session->connect();
         },
         "password specified without userName"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no exception for " << c.name;
        } catch (const MQTTException& e) {
            EXPECT_EQ(e.name(), c.name);
        }
    }
    // The session has not left its initial state and the identifier counter has not moved, so the
    // checks ran before any identifier was taken or any connection begun.
    EXPECT_EQ(session->status(), MQTTSessionStatusCreated);
    EXPECT_EQ(session->txMsgId(), 1);
}

// The counter is advanced before use and starts at 1, hence the first identifier 2. The broker
// acknowledges nothing in this test, so every identifier handed out stays held by its flow.
TEST_F(SessionTest, PacketIdentifiersSkipZeroAndHeldFlows) {
    connect();
    // A new session hands out 2 and 3 first.
    EXPECT_EQ(session->publishData(Data{1}, "i", false, 1), 2);
    EXPECT_EQ(session->publishData(Data{1}, "i", false, 1), 3);
    // After 65535 comes 1, never 0; an identifier still held by a flow is skipped.
    session->setTxMsgId(65534);
    EXPECT_EQ(session->publishData(Data{1}, "i", false, 1), 65535);
    // From 65535 the counter wraps past 0 to 1, which is free because the session began with 2.
    // The next call passes over the held 2 and 3 and returns 4.
    session->setTxMsgId(65535);
    EXPECT_EQ(session->publishData(Data{1}, "i", false, 1), 1);
    EXPECT_EQ(session->publishData(Data{1}, "i", false, 1), 4); // 2 and 3 are in flight
}

TEST_F(SessionTest, AcknowledgementsThatMatchNoFlowChangeNothing) {
    connect();
    std::uint16_t q2 = session->publishData(Data{1}, "a", false, 2);
    ASSERT_TRUE(broker.expect(MQTTPublish));
    // Reads the stage of the stored flow, or 0 if the flow has gone, so the final comparison also
    // catches a flow that was wrongly deleted.
    auto flowCommand = [&] {
        auto flow = session->persistence->flowforClientId(session->clientId(), false, q2);
        return flow ? flow->commandType().value_or(0) : 0;
    };
    // PUBACK for a QoS 2 flow and PUBCOMP for a flow not yet released: ignored.
    broker.send(MQTTMessage::pubackMessageWithMessageId(q2, 4)->wireFormat());
    broker.send(MQTTMessage::pubcompMessageWithMessageId(q2, 4)->wireFormat());
    // PUBREC for an unknown identifier is still answered with PUBREL.
    broker.send(MQTTMessage::pubrecMessageWithMessageId(999, 4)->wireFormat());
    // This answer also serves as a barrier: the packets travel in order on one connection, so once
    // the reply to the third one is here, the first two have been read and the state can be
    // checked without a delay.
    auto pubrel = broker.expect(MQTTPubrel);
    ASSERT_TRUE(pubrel);
    EXPECT_EQ(pubrel->mid, 999);
    EXPECT_EQ(flowCommand(), MQTTFlowPublishSent);
    EXPECT_TRUE(recorder->delivered.empty());
}

TEST_F(SessionTest, SubackGrantsAndShortSubacks) {
    connect();
    std::optional<std::vector<std::uint8_t>> granted;
    std::optional<qx::Error> error;
    int calls = 0;
    // Serves both subscriptions and overwrites the same variables, so calls tells which of the two
    // results they hold.
    auto handler = [&](const auto& e, const auto& g) {
        ++calls;
        error = e;
        granted = g;
    };
    // Fixes the next identifiers at 10 and 11, which the SUBACK packets written by hand below
    // repeat as 0x0A and 0x0B.
    session->setTxMsgId(9);
    EXPECT_EQ(session->subscribeToTopics({{"a", 1}, {"b", 1}}, handler), 10);
    ASSERT_TRUE(broker.expect(MQTTSubscribe));
    broker.send(packet(0x90, {0x00, 0x0A, 0x01, 0x80}));
    ASSERT_TRUE(waitFor([&] { return calls == 1; }));
    EXPECT_FALSE(error); // a refusal code is not an error here; the manager sorts it out
    EXPECT_EQ(granted, (std::vector<std::uint8_t>{1, 0x80}));

    // A SUBACK without any return code is malformed: a protocol error, and the waiting
    // subscription fails with "No response" when the connection closes.
    session->subscribeToTopic("c", 0, handler);
    ASSERT_TRUE(broker.expect(MQTTSubscribe));
    broker.send(packet(0x90, {0x00, 0x0B}));
    ASSERT_TRUE(waitFor([&] { return calls == 2; }));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, MQTTSessionErrorDroppingOutgoingMessage);
    EXPECT_EQ(error->localizedDescription(), "No response");
    EXPECT_EQ(session->status(), MQTTSessionStatusClosed);
    EXPECT_NE(
        std::find(recorder->events.begin(), recorder->events.end(), MQTTSessionEventProtocolError),
        recorder->events.end());
}

TEST_F(SessionTest, QosZeroCallbackAndLatin1Topics) {
    connect();
    std::optional<std::optional<qx::Error>> result;
    session->publishData(Data{1}, "z", false, 0, [&](const auto& e) { result = e; });
    ASSERT_TRUE(result); // called before the call returns
    EXPECT_FALSE(*result);
    // A topic that is not UTF-8 is read as ISO Latin-1.
    broker.send(packet(0x30, {0x00, 0x02, 'a', 0xE9, 'p'}));
    ASSERT_TRUE(waitFor([&] { return !recorder->messages.empty(); }));
    EXPECT_EQ(recorder->messages[0].topic, "a\xC3\xA9");
    EXPECT_EQ(qx::stringFromData(recorder->messages[0].data), "p");
}

TEST_F(SessionTest, AResetConnectionIsReportedAndCloses) {
    connect();
    // Drops what the connect recorded, so that the indexes below count from the reset. The exact
    // size of 2 also rules out an additional ClosedByBroker event.
    recorder->events.clear();
    recorder->eventErrors.clear();
    broker.resetClient();
    ASSERT_TRUE(waitFor([&] { return session->status() == MQTTSessionStatusClosed; }));
    ASSERT_EQ(recorder->events.size(), 2u);
    // A failed read is a connection error with its cause, not a quiet close.
    EXPECT_EQ(recorder->events[0], MQTTSessionEventConnectionError);
    ASSERT_TRUE(recorder->eventErrors[0]);
    EXPECT_EQ(recorder->events[1], MQTTSessionEventConnectionClosed);
}
