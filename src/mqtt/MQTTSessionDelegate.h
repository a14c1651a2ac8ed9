/*
 * Defines the callbacks through which a session hands received messages, connection events and
 * delivery results to the application. Every callback has a default body, so a receiver overrides
 * just those it needs. Most only inform, but two return a bool that steers the session: one
 * decides whether a message is acknowledged, the other whether a packet is dropped. The defaults
 * acknowledge and keep.
 */
#pragma once
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A forward declaration is enough, because the callbacks take the session by reference only.
class MQTTSession;

// Receiver of a session's messages and events; every operation is optional.
class MQTTSessionDelegate {
public:
    // Virtual so that a receiver can be destroyed through a pointer to this base.
    virtual ~MQTTSessionDelegate() = default;
    // Called just before newMessageWithFeedback for the same message, so a receiver overriding
    // both sees each message twice. For QoS 0 the mid is 0.
    virtual void newMessage(MQTTSession& session, const qx::Data& data, const std::string& topic,
                            std::uint8_t qos, bool retained, std::uint32_t mid) {}
    // false withholds the acknowledgement of a QoS 1/2 message.
    virtual bool newMessageWithFeedback(MQTTSession& session, const qx::Data& data,
                                        const std::string& topic, std::uint8_t qos, bool retained,
                                        std::uint32_t mid) {
        // A receiver that does not override this accepts each message, so acknowledgements go out
        // normally.
        return true;
    }
    virtual void handleEvent(MQTTSession& session, std::int64_t eventCode,
                             const std::optional<qx::Error>& error) {}
    virtual void connected(MQTTSession& session) {}
    virtual void connectedSessionPresent(MQTTSession& session, bool sessionPresent) {}
    virtual void connectionRefused(MQTTSession& session, const qx::Error& error) {}
    virtual void connectionClosed(MQTTSession& session) {}
    virtual void connectionError(MQTTSession& session, const qx::Error& error) {}
    virtual void protocolError(MQTTSession& session, const qx::Error& error) {}
    // Comes once the handshake is complete: after the PUBACK for QoS 1, after the PUBCOMP for QoS
    // 2. The publish handler runs later.
    virtual void messageDelivered(MQTTSession& session, std::uint16_t msgID) {}
    virtual void messageDeliveredTopic(MQTTSession& session, std::uint16_t msgID,
                                       const std::string& topic, const qx::Data& data,
                                       std::uint8_t qos, bool retainFlag) {}
    // A QoS 1/2 publish failed: refused by the broker, or against the broker's limits.
    virtual void messageFailed(MQTTSession& session, std::uint16_t msgID, const qx::Error& error) {}
    // Holds the SUBACK's result bytes in the order received, including any that report a refused
    // filter.
    virtual void subAckReceived(MQTTSession& session, std::uint16_t msgID,
                                const std::vector<std::uint8_t>& grantedQoss) {}
    virtual void unsubAckReceived(MQTTSession& session, std::uint16_t msgID) {}
    virtual void sending(MQTTSession& session, std::uint8_t type, std::uint8_t qos, bool retained,
                         bool duped, std::uint16_t mid, const qx::Data& data) {}
    virtual void received(MQTTSession& session, std::uint8_t type, std::uint8_t qos, bool retained,
                          bool duped, std::uint16_t mid, const qx::Data& data) {}
    // true drops the packet.
    virtual bool ignoreReceived(MQTTSession& session, std::uint8_t type, std::uint8_t qos,
                                bool retained, bool duped, std::uint16_t mid,
                                const qx::Data& data) {
        return false;
    }
    virtual void bufferedQueued(MQTTSession& session, std::uint64_t queued, std::uint64_t flowingIn,
                                std::uint64_t flowingOut) {}
    virtual void buffered(MQTTSession& session, std::uint64_t flowingIn, std::uint64_t flowingOut) {
    }
};
