// The session against a real mosquitto broker.
#include "Mosquitto.h"
#include "SessionSupport.h"
#include "mqtt/MQTTSSLSecurityPolicyTransport.h"
#include "platform/socket/TlsIdentity.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace qx::test;
using namespace std::chrono_literals;
using qx::Data;

namespace {

// Keeps each client it hands out in `sessions`, so the client lives until the end of the test and
// TearDown can close it even when an assertion has left the test early.
struct MosquittoTest : ::testing::Test {
    TempHome home;
    std::unique_ptr<Mosquitto> broker;
    std::vector<std::shared_ptr<MQTTSession>> sessions;

    void SetUp() override { startBroker({}); }
    // Replaces the running broker with one that has other options. The new one gets its own port,
    // so clients have to be made after this call, since client() reads the port when it builds the
    // session.
    void startBroker(Mosquitto::Options options) {
        if (broker) broker->stop();
        broker = std::make_unique<Mosquitto>(options);
        ASSERT_TRUE(broker->start());
    }
    void TearDown() override {
        for (auto& s : sessions)
            s->closeWithDisconnectHandler(nullptr);
    }
    // Only builds the session; the test sets credentials, will or keep-alive first and connects
    // afterwards.
    std::shared_ptr<MQTTSession> client(std::uint8_t level,
                                        std::shared_ptr<SessionRecorder> recorder = nullptr) {
        auto s = makeSession(broker->port(), level, recorder);
        sessions.push_back(s);
        return s;
    }
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST_F(MosquittoTest, ConnectsAtEveryLevel) {
    for (std::uint8_t level : {3, 4, 5}) {
        auto s = client(level);
        EXPECT_TRUE(s->connectAndWaitTimeout(10)) << int(level);
        EXPECT_EQ(s->status(), MQTTSessionStatusConnected);
        // Closing is waited for, at most a second, so that the status can be checked right after
        // it.
        s->closeAndWait(1);
        EXPECT_EQ(s->status(), MQTTSessionStatusClosed);
    }
}

TEST_F(MosquittoTest, RefusedCredentialsGiveTheConnackError) {
    startBroker({.withPasswords = true});
    for (std::uint8_t level : {3, 4, 5}) {
        auto s = client(level);
        s->userName = "test";
        s->password = "wrong";
        // The outer optional tells whether the handler has run and the inner one whether it was
        // given an error, so "not called yet" and "connected" stay apart.
        std::optional<std::optional<qx::Error>> result;
        s->connectWithConnectHandler([&](const auto& e) { result = e; });
        ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
        ASSERT_TRUE(result->has_value());
        // 3.1/3.1.1 brokers answer 4 or 5; level 5 reason codes (0x86, 0x87) are "reserved".
        auto code = (*result)->code;
        EXPECT_TRUE(level == 5 ? code == 6 : (code == 4 || code == 5)) << int(level) << " " << code;
        EXPECT_EQ((*result)->domain, "MQTT");
        EXPECT_EQ((*result)->localizedDescription(),
                  code == 4   ? "MQTT CONNACK: bad user name or password"
                  : code == 5 ? "MQTT CONNACK: not authorized"
                              : "MQTT CONNACK: reserved for future use");
        EXPECT_EQ(s->status(), MQTTSessionStatusClosed);
    }
    // The right password is accepted by the same broker, which shows that the refusals above were
    // due to the credentials.
    auto good = client(4);
    good->userName = "test";
    good->password = "plum482";
    EXPECT_TRUE(good->connectAndWaitTimeout(10));
}

TEST_F(MosquittoTest, PublishAndReceiveAtEveryQos) {
    for (std::uint8_t level : {4, 5}) {
        auto recorder = std::make_shared<SessionRecorder>();
        auto s = client(level, recorder);
        ASSERT_TRUE(s->connectAndWaitTimeout(10));
        // A broker delivers at the lower of the published and the subscribed QoS. Subscribing at 2
        // lets each message come back with the QoS it was sent with.
        ASSERT_TRUE(s->subscribeAndWaitToTopic("rt/#", 2, 10));
        for (std::uint8_t qos : {0, 1, 2}) {
            std::string topic = "rt/" + std::to_string(qos);
            std::string payload = "payload-" + std::to_string(level) + "-" + std::to_string(qos);
            ASSERT_TRUE(s->publishAndWaitData(qx::dataFromString(payload), topic, false, qos, 10));
            // The client receives its own message. Its arrival is not tied to the end of the
            // publish handshake, so it is awaited separately; level and QoS in the payload keep
            // one round from matching another's message.
            ASSERT_TRUE(waitFor([&] {
                return !recorder->messages.empty() &&
                       qx::stringFromData(recorder->messages.back().data) == payload;
            })) << int(level)
                << "/" << int(qos);
            EXPECT_EQ(recorder->messages.back().topic, topic);
            EXPECT_EQ(recorder->messages.back().qos, qos);
        }
        EXPECT_EQ(recorder->delivered.size(), 2u); // QoS 1 and 2 completed
        // No stored flow may remain in either direction, or it would be taken for an unfinished
        // handshake.
        EXPECT_TRUE(s->persistence->allFlowsforClientId(s->clientId(), false).empty());
        EXPECT_TRUE(s->persistence->allFlowsforClientId(s->clientId(), true).empty());

        // After unsubscribing, nothing more arrives from that filter.
        ASSERT_TRUE(s->unsubscribeAndWaitTopic("rt/#", 10));
        // The marker replaces a fixed pause. Both messages go over one connection, "unheard"
        // first, so once the marker has arrived the other would have been there already; the count
        // of one more message confirms that it was not.
        ASSERT_TRUE(s->subscribeAndWaitToTopic("marker", 0, 10));
        std::size_t before = recorder->messages.size();
        s->publishData(qx::dataFromString("unheard"), "rt/x", false, 0);
        s->publishData(qx::dataFromString("m"), "marker", false, 0);
        ASSERT_TRUE(waitFor([&] { return recorder->messages.size() > before; }));
        EXPECT_EQ(recorder->messages.back().topic, "marker");
        EXPECT_EQ(recorder->messages.size(), before + 1);
    }
}

TEST_F(MosquittoTest, RetainedMessageReachesALaterSubscriber) {
    auto publisher = client(4);
    ASSERT_TRUE(publisher->connectAndWaitTimeout(10));
    // Waits for the broker's acknowledgement, so the message is stored before anyone subscribes.
    // The retained flag checked below marks a message sent from that store in answer to a new
    // subscription.
    ASSERT_TRUE(publisher->publishAndWaitData(qx::dataFromString("kept"), "ret/1", true, 1, 10));
    auto recorder = std::make_shared<SessionRecorder>();
    auto subscriber = client(4, recorder);
    ASSERT_TRUE(subscriber->connectAndWaitTimeout(10));
    subscriber->subscribeToTopic("ret/1", 1);
    ASSERT_TRUE(waitFor([&] { return !recorder->messages.empty(); }));
    EXPECT_TRUE(recorder->messages[0].retained);
    EXPECT_EQ(qx::stringFromData(recorder->messages[0].data), "kept");
}

TEST_F(MosquittoTest, WillIsPublishedOnAnAbruptClose) {
    auto recorder = std::make_shared<SessionRecorder>();
    auto watcher = client(4, recorder);
    // The watcher has to be subscribed before the other client dies, as the will is not retained
    // and is published just once.
    ASSERT_TRUE(watcher->connectAndWaitTimeout(10));
    ASSERT_TRUE(watcher->subscribeAndWaitToTopic("will/#", 1, 10));
    auto dying = client(4);
    dying->willFlag = true;
    dying->willTopic = "will/a";
    dying->willMsg = qx::dataFromString("gone");
    dying->willQoS = 1;
    ASSERT_TRUE(dying->connectAndWaitTimeout(10));
    // A DISCONNECT would make the broker discard the will; a connection that simply ends makes it
    // publish.
    dying->transport->close(); // no DISCONNECT
    ASSERT_TRUE(waitFor([&] { return !recorder->messages.empty(); }));
    EXPECT_EQ(recorder->messages[0].topic, "will/a");
    EXPECT_EQ(qx::stringFromData(recorder->messages[0].data), "gone");
}

TEST_F(MosquittoTest, WillFieldsWithoutTheWillFlagStayOffTheWire) {
    // The broker's settings of the wrapper: no will, yet a will QoS of 1; a stray will topic or
    // message would be read as the user name and password and be refused.
    startBroker({.withPasswords = true});
    auto recorder = std::make_shared<SessionRecorder>();
    auto watcher = client(4, recorder);
    watcher->userName = "test";
    watcher->password = "plum482";
    ASSERT_TRUE(watcher->connectAndWaitTimeout(10));
    ASSERT_TRUE(watcher->subscribeAndWaitToTopic("nowill/#", 1, 10));
    for (std::uint8_t level : {3, 4, 5}) {
        // Every will field except the flag is filled in, so anything that got into the CONNECT
        // could only have come from ignoring the flag.
        auto s = client(level);
        s->userName = "test";
        s->password = "plum482";
        s->willFlag = false;
        s->willTopic = "nowill/t";
        s->willMsg = qx::dataFromString("stray");
        s->willQoS = 1;
        s->willRetainFlag = true;
        EXPECT_TRUE(s->connectAndWaitTimeout(10)) << int(level);
        s->transport->close(); // abrupt: a will, had one been sent, would be published now
    }
    // A marker sent after the abrupt closes arrives alone.
    watcher->publishData(qx::dataFromString("marker"), "nowill/marker", false, 1);
    ASSERT_TRUE(waitFor([&] { return !recorder->messages.empty(); }));
    // Looks at the first message and not the last, because a will published after one of the
    // closes would stand before the marker.
    EXPECT_EQ(recorder->messages.front().topic, "nowill/marker");
}

TEST_F(MosquittoTest, SessionPresentWithCleanSessionOff) {
    auto s = client(4);
    // The broker finds a stored session by its client identifier, so both connections must use the
    // same one.
    s->setClientId(std::string("qx-persistent-session"));
    s->cleanSessionFlag = false;
    ASSERT_TRUE(s->connectAndWaitTimeout(10));
    // The broker of this test is new and knows no session yet. The second connect finds the one
    // left behind by the first, with its subscription.
    EXPECT_FALSE(s->sessionPresent());
    ASSERT_TRUE(s->subscribeAndWaitToTopic("sp/t", 1, 10));
    s->closeAndWait(1);
    ASSERT_TRUE(s->connectAndWaitTimeout(10));
    EXPECT_TRUE(s->sessionPresent());
}

TEST_F(MosquittoTest, ServerKeepAliveOfALevel5ConnackIsAdopted) {
    // The client asks for 60 s and the broker allows 30. At level 5 the value in the CONNACK
    // overrides the one the client sent, so 30 must be in effect.
    startBroker({.maxKeepalive = 30});
    auto s = client(5);
    s->keepAliveInterval = 60;
    ASSERT_TRUE(s->connectAndWaitTimeout(10));
    EXPECT_EQ(s->serverKeepAlive(), 30);
    EXPECT_EQ(s->effectiveKeepAlive(), 30);
}

TEST_F(MosquittoTest, KeepAlivePingsAreAnswered) {
    // Counts the PINGRESP packets among all those the session reports as received.
    struct PingWatcher : SessionRecorder {
        int pingresps = 0;
        void received(MQTTSession&, std::uint8_t type, std::uint8_t, bool, bool, std::uint16_t,
                      const Data&) override {
            if (type == MQTTPingresp) ++pingresps;
        }
    };
    auto watcher = std::make_shared<PingWatcher>();
    auto s = client(4, watcher);
    s->keepAliveInterval = 1;
    ASSERT_TRUE(s->connectAndWaitTimeout(10));
    // Two answers show that the ping repeats. With a keep-alive of 1 s the broker would drop a
    // silent client after one and a half times that, so staying connected depends on the pings.
    ASSERT_TRUE(waitFor([&] { return watcher->pingresps >= 2; }, 10s));
    EXPECT_EQ(s->status(), MQTTSessionStatusConnected);
}

// ---------------------------------------------------------------- TLS

namespace {

// Pins the CA's certificate and not the server's own, so the server is accepted for having been
// signed by that CA. Passing the unrelated CA instead gives a policy that must refuse the same
// server.
std::shared_ptr<MQTTSSLSecurityPolicy> pinnedPolicy(const std::string& caFile) {
    auto policy = MQTTSSLSecurityPolicy::policyWithPinningMode(MQTTSSLPinningModeCertificate);
    policy->allowInvalidCertificates = true; // the test CA is not among the system's anchors
    policy->validatesCertificateChain = false;
    policy->setPinnedCertificates(
        std::vector<Data>{*qx::tls::certificateFromPEM(readFile(caFile))});
    return policy;
}

} // namespace

struct MosquittoTlsTest : MosquittoTest {
    // Replaces the base SetUp instead of extending it, so just one broker is started, the one with
    // TLS.
    void SetUp() override { startBroker({.tls = true}); }

    // Connects a level 4 client over TLS and answers the error, or nothing on success, which is
    // why the tests expect false for a good connection. The session is handed out through `out`
    // when a test wants to go on using it.
    std::optional<qx::Error> connectTls(const std::string& host,
                                        std::shared_ptr<MQTTSSLSecurityPolicy> policy,
                                        MQTTCertificates certificates = nullptr,
                                        std::shared_ptr<MQTTSession>* out = nullptr) {
        auto s = client(4);
        // Both branches convert to a pointer to the plain socket transport, the base type, so the
        // policy can only be set through the cast below. The cast is valid because it depends on
        // the same condition.
        auto transport = policy ? std::make_shared<MQTTSSLSecurityPolicyTransport>()
                                : std::make_shared<MQTTSocketTransport>();
        if (policy)
            std::static_pointer_cast<MQTTSSLSecurityPolicyTransport>(transport)->securityPolicy =
                policy;
        transport->host = host;
        transport->port = broker->port();
        transport->tls = true;
        transport->certificates = certificates;
        // Takes the place of the transport that the session was built with, so it has to happen
        // before connecting.
        s->transport = transport;
        std::optional<std::optional<qx::Error>> result;
        s->connectWithConnectHandler([&](const auto& e) { result = e; });
        EXPECT_TRUE(waitFor([&] { return result.has_value(); }));
        if (out) *out = s;
        // A handler that never ran is reported as an error too, so a timeout cannot pass for a
        // successful connection.
        return result ? *result : std::optional<qx::Error>(qx::Error("timeout", 0));
    }
};

TEST_F(MosquittoTlsTest, PinnedCaIsAcceptedOthersRefused) {
    const auto& certs = TestCertificates::shared();
    std::shared_ptr<MQTTSession> s;
    EXPECT_FALSE(connectTls("localhost", pinnedPolicy(certs.caFile), nullptr, &s));
    // A complete QoS 2 exchange shows that the connection carries data in both directions, beyond
    // the handshake.
    EXPECT_TRUE(s->publishAndWaitData(qx::dataFromString("secure"), "tls/t", false, 2, 10));

    // The same broker and the right pin, but the server certificate names only "localhost", so
    // connecting by address must fail on the host name.
    auto wrongHost = connectTls("127.0.0.1", pinnedPolicy(certs.caFile));
    ASSERT_TRUE(wrongHost);
    EXPECT_EQ(wrongHost->code, -9807);
    // Now the name is right and the pin is wrong; each refusal thus has a single cause, though
    // both give the same code.
    auto unpinned = connectTls("localhost", pinnedPolicy(certs.otherCaFile));
    ASSERT_TRUE(unpinned);
    EXPECT_EQ(unpinned->code, -9807);
    EXPECT_EQ(unpinned->localizedDescription(),
              "Unable to apply security policy, the SSL connection is insecure!");
    // Without a policy the system's anchors decide, and they do not know the test CA.
    EXPECT_TRUE(connectTls("localhost", nullptr));
}

TEST_F(MosquittoTlsTest, MutualTlsWithAClientCertificate) {
    startBroker({.tls = true, .requireClientCertificate = true});
    const auto& certs = TestCertificates::shared();
    // Opening the PKCS#12 file without its passphrase or with a wrong one gives no identity, and
    // only the right one does.
    EXPECT_FALSE(MQTTSocketTransport::clientCertsFromP12(certs.clientP12, std::nullopt));
    EXPECT_FALSE(MQTTSocketTransport::clientCertsFromP12(certs.clientP12, std::string("bad")));
    auto identity = MQTTSocketTransport::clientCertsFromP12(certs.clientP12, std::string("secret"));
    ASSERT_TRUE(identity);
    // Both calls use the same host and the same kind of policy and differ only in the client
    // certificate, so the second can fail only because the broker demands one.
    EXPECT_FALSE(connectTls("localhost", pinnedPolicy(certs.caFile), identity));
    EXPECT_TRUE(connectTls("localhost", pinnedPolicy(certs.caFile), nullptr));
}
