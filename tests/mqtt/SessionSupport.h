/*
 * Collects the callbacks of an MQTT session in plain vectors and gives tests the means to build
 * such a session and wait for it. A test passes its recorder to makeSession, which installs it as
 * the delegate, then starts the session itself and polls the vectors through waitFor. The vectors
 * have no lock, so callbacks and predicates are expected to run on the same thread, the one that
 * turns the main loop.
 */
#pragma once
#include "FakeBroker.h"
#include "mqtt/MQTTCoreDataPersistence.h"
#include "mqtt/MQTTSession.h"
#include "mqtt/MQTTSocketTransport.h"
#include "platform/dispatch/MainLoop.h"

#include <chrono>
#include <vector>

namespace qx::test {

// Records what a session reports.
struct SessionRecorder : MQTTSessionDelegate {
    std::vector<std::int64_t> events;
    // Runs parallel to events: entry i belongs to events[i], and an event without an error still
    // adds an empty optional to keep the indexes aligned.
    std::vector<std::optional<Error>> eventErrors;
    std::vector<std::string> calls;
    struct Received {
        Data data;
        std::string topic;
        std::uint8_t qos;
        bool retained;
        std::uint32_t mid;
    };
    std::vector<Received> messages;
    std::vector<std::uint16_t> delivered;
    std::vector<std::pair<std::uint16_t, std::int64_t>> failed;
    std::vector<std::vector<std::uint8_t>> subacks;
    std::vector<std::uint8_t> receivedTypes; // every parsed packet's type
    // The answer newMessageWithFeedback gives to the session; set it to false before a message
    // arrives to play a client that does not accept it.
    bool feedback = true;

    void received(MQTTSession&, std::uint8_t type, std::uint8_t, bool, bool, std::uint16_t,
                  const Data&) override {
        receivedTypes.push_back(type);
    }

    void handleEvent(MQTTSession&, std::int64_t e, const std::optional<Error>& error) override {
        events.push_back(e);
        eventErrors.push_back(error);
    }
    void connected(MQTTSession&) override { calls.push_back("connected"); }
    void connectionRefused(MQTTSession&, const Error&) override { calls.push_back("refused"); }
    void connectionClosed(MQTTSession&) override { calls.push_back("closed"); }
    void connectionError(MQTTSession&, const Error&) override { calls.push_back("error"); }
    void protocolError(MQTTSession&, const Error&) override { calls.push_back("protocol"); }
    bool newMessageWithFeedback(MQTTSession&, const Data& data, const std::string& topic,
                                std::uint8_t qos, bool retained, std::uint32_t mid) override {
        // Stored before the answer is given, so a message turned down with feedback == false is
        // still listed, and one reported twice appears twice.
        messages.push_back({data, topic, qos, retained, mid});
        return feedback;
    }
    void messageDelivered(MQTTSession&, std::uint16_t mid) override { delivered.push_back(mid); }
    void messageFailed(MQTTSession&, std::uint16_t mid, const Error& e) override {
        failed.emplace_back(mid, e.code);
    }
    void subAckReceived(MQTTSession&, std::uint16_t, const std::vector<std::uint8_t>& g) override {
        subacks.push_back(g);
    }
};

// Turns the main loop while waiting, because a session on the main queue could make no progress if
// this thread simply slept. Check the result, since a timeout is reported only through it.
inline bool waitFor(const std::function<bool()>& predicate,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return dispatch::MainLoop::runUntil(predicate, timeout);
}

// A session on the main queue with a socket transport to 127.0.0.1:port and its own
// (non-persistent) flow store.
inline std::shared_ptr<MQTTSession> makeSession(std::uint16_t port, std::uint8_t level,
                                                const std::shared_ptr<SessionRecorder>& recorder) {
    // The session comes back configured but not connected, so a test can still change its settings
    // first.
    auto session = MQTTSession::create();
    session->protocolLevel = level;
    session->persistence = std::make_shared<MQTTCoreDataPersistence>();
    auto transport = std::make_shared<MQTTSocketTransport>();
    transport->host = "127.0.0.1";
    transport->port = port;
    session->transport = transport;
    if (recorder) session->delegate = recorder;
    return session;
}

} // namespace qx::test
