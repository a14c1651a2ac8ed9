/*
 * Models one MQTT control packet, with the numeric codes for its type, delivery level and protocol
 * version. Outgoing packets start in a static builder, which returns a shared message holding the
 * encoded body, and wireFormat then puts the fixed header in front of it. Incoming bytes take the
 * opposite path through messageFromData, which needs one whole packet and the protocol level
 * agreed for the connection. Both directions report failure as nullptr, so a caller must test the
 * pointer before use.
 */
#pragma once
#include "mqtt/MQTTProperties.h"
#include "platform/foundation/Data.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Control packet types.
enum MQTTCommandType : std::uint8_t {
    // Not a packet type on the wire. It is the default of MQTTMessage::type, and a stored flow
    // whose command type is 0 is queued rather than in flight.
    MQTT_None = 0,
    // The type fills the upper four bits of the first packet byte, so values must stay within 0 to
    // 15. A PUBLISH at QoS 1 without other flags starts with 3 * 16 + 2 = 0x32.
    MQTTConnect = 1,
    MQTTConnack = 2,
    MQTTPublish = 3,
    MQTTPuback = 4,
    MQTTPubrec = 5,
    MQTTPubrel = 6,
    MQTTPubcomp = 7,
    MQTTSubscribe = 8,
    MQTTSuback = 9,
    MQTTUnsubscribe = 10,
    MQTTUnsuback = 11,
    MQTTPingreq = 12,
    MQTTPingresp = 13,
    MQTTDisconnect = 14,
    MQTTAuth = 15,
};

// QoS takes two bits in a PUBLISH header, which leaves 3 as a bit pattern with no valid meaning.
enum MQTTQosLevel : std::uint8_t {
    MQTTQosLevelAtMostOnce = 0,
    MQTTQosLevelAtLeastOnce = 1,
    MQTTQosLevelExactlyOnce = 2,
};

// The nonzero values are the protocol level byte a CONNECT packet carries, so they cannot be
// renumbered. Level 5 is the one whose packets have property blocks.
enum MQTTProtocolVersion : std::uint8_t {
    MQTTProtocolVersion0 = 0,
    MQTTProtocolVersion31 = 3,
    MQTTProtocolVersion311 = 4,
    MQTTProtocolVersion50 = 5,
};

// Topic filter to QoS (at level 5 the whole subscription-options byte).
using MQTTTopicLevels = std::map<std::string, std::uint8_t>;

// One MQTT control packet: the fixed-header fields and the bytes after the fixed header.
// Builders return nullptr for a packet that cannot be encoded (a string or binary field over
// 65,535 bytes, a body over 268,435,455 bytes, QoS 3): such values never reach the wire.
class MQTTMessage {
public:
    MQTTMessage() = default;
    // Stores the values unchecked. The message id, return code, acknowledge flags and properties
    // keep their defaults and have to be set afterwards.
    explicit MQTTMessage(std::uint8_t type, qx::Data data = {}, std::uint8_t qos = 0,
                         bool retainFlag = false, bool dupFlag = false)
        : type(type), qos(qos), retainFlag(retainFlag), dupFlag(dupFlag), data(std::move(data)) {}

    std::uint8_t type = 0;
    std::uint8_t qos = 0;
    bool retainFlag = false;
    bool dupFlag = false;
    // Stays 0 for packets without an identifier, such as a QoS 0 PUBLISH; MQTT does not allow 0 as
    // a real identifier.
    std::uint16_t mid = 0;
    // Its size is what the remaining length states, seven bits per byte with the low bits first:
    // 300 bytes give 0xAC 0x02, since 300 = 2 * 128 + 44 and 44 + 128 = 0xAC.
    qx::Data data;
    // Optional because 0 is a real code meaning success, which must differ from a packet that
    // carried no code.
    std::optional<std::uint8_t> returnCode;
    std::optional<std::uint8_t> connectAcknowledgeFlags;
    // Null until assigned. Copies of a message share the one properties object, so a change
    // through one copy shows in the other.
    std::shared_ptr<MQTTProperties> properties;

    // The whole packet as sent: fixed header byte, remaining length, data.
    qx::Data wireFormat() const;

    // The arguments from sessionExpiryInterval on are MQTT 5 properties. An empty optional means
    // not given, which is different from 0: a session expiry of 0 ends the session when the
    // connection closes.
    static std::shared_ptr<MQTTMessage> connectMessageWithClientId(
        const std::optional<std::string>& clientId, const std::optional<std::string>& userName,
        const std::optional<std::string>& password, std::int64_t keepAlive, bool cleanSession,
        bool will, const std::optional<std::string>& willTopic,
        const std::optional<qx::Data>& willMsg, std::uint8_t willQoS, bool willRetain,
        std::uint8_t protocolLevel, std::optional<std::uint32_t> sessionExpiryInterval = {},
        const std::optional<std::string>& authMethod = {},
        const std::optional<qx::Data>& authData = {},
        std::optional<std::uint8_t> requestProblemInformation = {},
        std::optional<std::uint32_t> willDelayInterval = {},
        std::optional<std::uint8_t> requestResponseInformation = {},
        std::optional<std::uint16_t> receiveMaximum = {},
        std::optional<std::uint16_t> topicAliasMaximum = {},
        const std::optional<MQTTUserProperty>& userProperty = {},
        std::optional<std::uint32_t> maximumPacketSize = {});

    // The message id has a place in the packet only at QoS 1 and 2. At level 5 the topic may be
    // empty when a topic alias stands in for it.
    static std::shared_ptr<MQTTMessage>
    publishMessageWithData(const qx::Data& data, const std::string& topic, std::uint8_t qos,
                           std::uint16_t msgId, bool retainFlag, bool dupFlag,
                           std::uint8_t protocolLevel,
                           std::optional<std::uint8_t> payloadFormatIndicator = {},
                           std::optional<std::uint32_t> publicationExpiryInterval = {},
                           std::optional<std::uint16_t> topicAlias = {},
                           const std::optional<std::string>& responseTopic = {},
                           const std::optional<qx::Data>& correlationData = {},
                           const std::optional<MQTTUserProperty>& userProperty = {},
                           const std::optional<std::string>& contentType = {});

    static std::shared_ptr<MQTTMessage>
    pubackMessageWithMessageId(std::uint16_t msgId, std::uint8_t protocolLevel,
                               std::uint64_t returnCode = 0,
                               const std::optional<std::string>& reasonString = {},
                               const std::optional<MQTTUserProperty>& userProperty = {});
    // Second step of a QoS 2 delivery: PUBLISH, PUBREC, PUBREL and PUBCOMP all carry the same
    // message id, which ties them together.
    static std::shared_ptr<MQTTMessage>
    pubrecMessageWithMessageId(std::uint16_t msgId, std::uint8_t protocolLevel,
                               std::uint64_t returnCode = 0,
                               const std::optional<std::string>& reasonString = {},
                               const std::optional<MQTTUserProperty>& userProperty = {});
    static std::shared_ptr<MQTTMessage>
    pubrelMessageWithMessageId(std::uint16_t msgId, std::uint8_t protocolLevel,
                               std::uint64_t returnCode = 0,
                               const std::optional<std::string>& reasonString = {},
                               const std::optional<MQTTUserProperty>& userProperty = {});
    static std::shared_ptr<MQTTMessage>
    pubcompMessageWithMessageId(std::uint16_t msgId, std::uint8_t protocolLevel,
                                std::uint64_t returnCode = 0,
                                const std::optional<std::string>& reasonString = {},
                                const std::optional<MQTTUserProperty>& userProperty = {});

    // The map holds each filter once, in sorted order. A SUBACK lists its codes in the order the
    // filters were sent, so matching them depends on that order. At level 5, QoS 1 with the
    // no-local option (bit 2) is the value 1 + 4 = 5.
    static std::shared_ptr<MQTTMessage>
    subscribeMessageWithMessageId(std::uint16_t msgId, const MQTTTopicLevels& topics,
                                  std::uint8_t protocolLevel,
                                  std::optional<std::uint32_t> subscriptionIdentifier = {});
    static std::shared_ptr<MQTTMessage>
    unsubscribeMessageWithMessageId(std::uint16_t msgId, const std::vector<std::string>& topics,
                                    std::uint8_t protocolLevel);
    static std::shared_ptr<MQTTMessage> pingreqMessage();
    static std::shared_ptr<MQTTMessage>
    disconnectMessage(std::uint8_t protocolLevel, std::uint64_t returnCode = 0,
                      std::optional<std::uint32_t> sessionExpiryInterval = {},
                      const std::optional<std::string>& reasonString = {},
                      const std::optional<MQTTUserProperty>& userProperty = {});

    // Validates one complete received packet (fixed header included); nullptr when it is not
    // acceptable at the given protocol level.
    static std::shared_ptr<MQTTMessage> messageFromData(const qx::Data& data,
                                                        std::uint8_t protocolLevel);
    // The pointer must cover size bytes that hold exactly one packet, so the stream has to be cut
    // into packets first.
    static std::shared_ptr<MQTTMessage> messageFromData(const std::uint8_t* bytes, std::size_t size,
                                                        std::uint8_t protocolLevel);
};
