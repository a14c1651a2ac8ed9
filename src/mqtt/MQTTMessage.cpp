/*
 * Builds MQTT control packets from arguments and parses received ones back into messages. A
 * builder appends the packet body to a buffer in wire order; level 5 properties are gathered in a
 * buffer of their own first, because their total length precedes them. Apart from the ping
 * request, builders end in finish(), which applies the size and QoS limits, and wireFormat() later
 * puts the fixed header in front. messageFromData() goes the other way: it checks header and
 * length, copies the body, then picks out identifier, code and properties according to type.
 * Refused input gives null in both directions.
 */
#include "mqtt/MQTTMessage.h"

#include "mqtt/MQTTPropertyIdentifier.h"
#include "mqtt/MQTTWire.h"

#include <algorithm>

using namespace MQTTWire;

namespace {

// An absent value passes. MQTT puts a two-byte length before strings and binary data, so a longer
// field could not be encoded; builders check this before writing.
bool fits(const std::optional<std::string>& s) {
    return !s || s->size() <= kMaxFieldLength;
}
bool fits(const std::optional<qx::Data>& d) {
    return !d || d->size() <= kMaxFieldLength;
}
bool fits(const std::optional<MQTTUserProperty>& up) {
    if (!up) return true;
    for (const auto& [k, v] : *up)
        if (k.size() > kMaxFieldLength || v.size() > kMaxFieldLength) return false;
    return true;
}

// Each pair is written as a property of its own with its own identifier byte, since MQTT 5 lets
// this property repeat. Pairs go out in the container's order.
void appendUserProperties(qx::Data& d, const std::optional<MQTTUserProperty>& up) {
    if (!up) return;
    for (const auto& [k, v] : *up) {
        appendByte(d, MQTTPropertyUserProperty);
        appendMQTTString(d, k);
        appendMQTTString(d, v);
    }
}

// The length counts the property bytes but not itself. With no properties it is still written, as
// a single zero byte, because the reader expects a length at this place.
void appendPropertyBlock(qx::Data& d, const qx::Data& props) {
    appendVariableLength(d, props.size());
    d.insert(d.end(), props.begin(), props.end());
}

// Last gate of the builders: single fields may each fit while their sum exceeds what the remaining
// length can express, so the total is checked once the body is complete. A QoS of 3 would set both
// QoS bits, which MQTT forbids.
std::shared_ptr<MQTTMessage> finish(std::shared_ptr<MQTTMessage> m) {
    if (m->data.size() > kMaxRemainingLength || m->qos > 2) return nullptr;
    return m;
}

// Common body of the four acknowledgements. Identifier 10 gives 00 0A below level 5, where code,
// reason and user properties are not sent; at level 5 with code 0 and no properties it gives 00 0A
// 00 00, the last byte being the empty property block.
std::shared_ptr<MQTTMessage> ackMessage(std::uint8_t type, std::uint8_t qos, std::uint16_t msgId,
                                        std::uint8_t level, std::uint64_t returnCode,
                                        const std::optional<std::string>& reasonString,
                                        const std::optional<MQTTUserProperty>& userProperty) {
    if (!fits(reasonString) || !fits(userProperty)) return nullptr;
    qx::Data d;
    appendUInt16BigEndian(d, msgId);
    if (level == 5) {
        appendByte(d, static_cast<std::uint8_t>(returnCode));
        qx::Data props;
        if (reasonString) {
            appendByte(props, MQTTPropertyReasonString);
            appendMQTTString(props, reasonString);
        }
        appendUserProperties(props, userProperty);
        appendPropertyBlock(d, props);
    }
    auto m = std::make_shared<MQTTMessage>(type, std::move(d), qos);
    m->mid = msgId;
    return finish(m);
}

} // namespace

qx::Data MQTTMessage::wireFormat() const {
    qx::Data out;
    // Five is the most the fixed header can take: the type byte and up to four length bytes.
    out.reserve(data.size() + 5);
    // The type fills the upper four bits and the flags the lower four. Type 3 with dup, QoS 1 and
    // retain gives 0x30 | 0x08 | 0x02 | 0x01 = 0x3B.
    std::uint8_t header = static_cast<std::uint8_t>(type << 4);
    if (dupFlag) header |= 0x08;
    header |= (qos << 1) & 0x06;
    if (retainFlag) header |= 0x01;
    out.push_back(header);
    appendVariableLength(out, data.size());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// The order of the appends is the wire format: protocol name, level, flags, keep-alive, properties
// at level 5, client identifier, will fields, user name, password. The optional payload fields
// have no tags, so the broker tells them apart by the flag bits and this order alone.
std::shared_ptr<MQTTMessage> MQTTMessage::connectMessageWithClientId(
    const std::optional<std::string>& clientId, const std::optional<std::string>& userName,
    const std::optional<std::string>& password, std::int64_t keepAlive, bool cleanSession,
    bool will, const std::optional<std::string>& willTopic, const std::optional<qx::Data>& willMsg,
    std::uint8_t willQoS, bool willRetain, std::uint8_t protocolLevel,
    std::optional<std::uint32_t> sessionExpiryInterval,
    const std::optional<std::string>& authMethod, const std::optional<qx::Data>& authData,
    std::optional<std::uint8_t> requestProblemInformation,
    std::optional<std::uint32_t> willDelayInterval,
    std::optional<std::uint8_t> requestResponseInformation,
    std::optional<std::uint16_t> receiveMaximum, std::optional<std::uint16_t> topicAliasMaximum,
    const std::optional<MQTTUserProperty>& userProperty,
    std::optional<std::uint32_t> maximumPacketSize) {
    // willQoS is checked only together with the will flag, since it is not written otherwise.
    if (!fits(clientId) || !fits(userName) || !fits(password) || !fits(willTopic) ||
        !fits(willMsg) || !fits(authMethod) || !fits(authData) || !fits(userProperty) ||
        (will && willQoS > 2))
        return nullptr;
    qx::Data d;
    // Level 3 goes by an older protocol name than levels 4 and 5. The level byte that follows is
    // the argument as given.
    switch (protocolLevel) {
    case 3:
        appendMQTTString(d, std::string("MQIsdp"));
        break;
    case 0:
        appendMQTTString(d, std::string());
        break;
    default:
        appendMQTTString(d, std::string("MQTT"));
        break;
    }
    appendByte(d, protocolLevel);

    // The will QoS and retain bits mean something only with the will flag; a broker refuses
    // them without it.
    std::uint8_t flags = 0;
    // These bits must match the payload fields appended below. User name, password, clean session
    // and a will at QoS 1 without retain give 0x80 | 0x40 | 0x02 | 0x04 | 0x08 = 0xCE.
    if (userName) flags |= 0x80;
    if (password) flags |= 0x40;
    if (will) {
        flags |= 0x04;
        if (willRetain) flags |= 0x20;
        flags |= (willQoS << 3) & 0x18;
    }
    if (cleanSession) flags |= 0x02;
    appendByte(d, flags);
    appendUInt16BigEndian(d, static_cast<std::uint16_t>(keepAlive));

    // Levels 3 and 4 have no property block, so the arguments gathered here have no effect there.
    // Each property is an identifier byte followed by a value whose width that identifier fixes; a
    // wrong append function would make the broker misread everything after it.
    if (protocolLevel == 5) {
        qx::Data props;
        if (sessionExpiryInterval) {
            appendByte(props, MQTTPropertySessionExpiryInterval);
            appendUInt32BigEndian(props, *sessionExpiryInterval);
        }
        if (authMethod) {
            appendByte(props, MQTTPropertyAuthenticationMethod);
            appendMQTTString(props, authMethod);
        }
        if (authData) {
            appendByte(props, MQTTPropertyAuthenticationData);
            appendBinaryData(props, authData);
        }
        if (requestProblemInformation) {
            appendByte(props, MQTTPropertyRequestProblemInformation);
            appendByte(props, *requestProblemInformation);
        }
        if (requestResponseInformation) {
            appendByte(props, MQTTPropertyRequestResponseInformation);
            appendByte(props, *requestResponseInformation);
        }
        if (receiveMaximum) {
            appendByte(props, MQTTPropertyReceiveMaximum);
            appendUInt16BigEndian(props, *receiveMaximum);
        }
        if (topicAliasMaximum) {
            appendByte(props, MQTTPropertyTopicAliasMaximum);
            appendUInt16BigEndian(props, *topicAliasMaximum);
        }
        appendUserProperties(props, userProperty);
        if (maximumPacketSize) {
            appendByte(props, MQTTPropertyMaximumPacketSize);
            appendUInt32BigEndian(props, *maximumPacketSize);
        }
        appendPropertyBlock(d, props);
    }

    appendMQTTString(d, clientId);
    // The broker reads will fields exactly when the will flag is set: without it a will topic
    // or message would be taken for the user name and password; with it both must be there.
    if (will) {
        // The will has a property block separate from the one above, placed just before the will
        // topic. It is written at level 5 even when no delay is set, as its length byte is
        // mandatory.
        if (protocolLevel == 5) {
            qx::Data willProps;
            if (willDelayInterval) {
                appendByte(willProps, MQTTPropertyWillDelayInterval);
                appendUInt32BigEndian(willProps, *willDelayInterval);
            }
            appendPropertyBlock(d, willProps);
        }
        appendMQTTString(d, willTopic.value_or(std::string()));
        appendBinaryData(d, willMsg.value_or(qx::Data()));
    }
    // User name comes before password in the protocol, and both follow the will.
    appendMQTTString(d, userName);
    appendMQTTString(d, password);
    return finish(std::make_shared<MQTTMessage>(MQTTConnect, std::move(d)));
}

// The body is the topic, the message identifier if there is one, the properties at level 5, then
// the payload.
std::shared_ptr<MQTTMessage> MQTTMessage::publishMessageWithData(
    const qx::Data& payload, const std::string& topic, std::uint8_t qos, std::uint16_t msgId,
    bool retainFlag, bool dupFlag, std::uint8_t protocolLevel,
    std::optional<std::uint8_t> payloadFormatIndicator,
    std::optional<std::uint32_t> publicationExpiryInterval, std::optional<std::uint16_t> topicAlias,
    const std::optional<std::string>& responseTopic, const std::optional<qx::Data>& correlationData,
    const std::optional<MQTTUserProperty>& userProperty,
    const std::optional<std::string>& contentType) {
    // Looking at the payload size here refuses a hopeless message before its bytes are copied;
    // finish() then checks the sum with topic and properties.
    if (topic.size() > kMaxFieldLength || !fits(responseTopic) || !fits(correlationData) ||
        !fits(userProperty) || !fits(contentType) || qos > 2 ||
        payload.size() > kMaxRemainingLength)
        return nullptr;
    qx::Data d;
    // The extra 8 covers the topic's two length bytes, the identifier and a little more. It is an
    // estimate: larger property blocks simply make the buffer grow.
    d.reserve(topic.size() + payload.size() + 8);
    appendMQTTString(d, topic);
    // Zero is not a valid MQTT identifier and stands for none. The decision rests on msgId and not
    // on qos, so callers must pass 0 at QoS 0 and a nonzero value at QoS 1 and 2; otherwise the
    // receiver splits identifier and payload at the wrong place.
    if (msgId) appendUInt16BigEndian(d, msgId);
    if (protocolLevel == 5) {
        qx::Data props;
        if (payloadFormatIndicator) {
            appendByte(props, MQTTPropertyPayloadFormatIndicator);
            appendByte(props, *payloadFormatIndicator);
        }
        if (publicationExpiryInterval) {
            appendByte(props, MQTTPropertyMessageExpiryInterval);
            appendUInt32BigEndian(props, *publicationExpiryInterval);
        }
        if (topicAlias) {
            appendByte(props, MQTTPropertyTopicAlias);
            appendUInt16BigEndian(props, *topicAlias);
        }
        if (responseTopic) {
            appendByte(props, MQTTPropertyResponseTopic);
            appendMQTTString(props, responseTopic);
        }
        if (correlationData) {
            appendByte(props, MQTTPropertyCorrelationData);
            appendBinaryData(props, correlationData);
        }
        appendUserProperties(props, userProperty);
        if (contentType) {
            appendByte(props, MQTTPropertyContentType);
            appendMQTTString(props, contentType);
        }
        appendPropertyBlock(d, props);
    }
    // The payload has no length of its own; it is whatever remains of the packet, so nothing may
    // be appended after it.
    d.insert(d.end(), payload.begin(), payload.end());
    auto m = std::make_shared<MQTTMessage>(MQTTPublish, std::move(d), qos, retainFlag, dupFlag);
    m->mid = msgId;
    return finish(m);
}

std::shared_ptr<MQTTMessage>
MQTTMessage::pubackMessageWithMessageId(std::uint16_t msgId, std::uint8_t level,
                                        std::uint64_t returnCode,
                                        const std::optional<std::string>& reasonString,
                                        const std::optional<MQTTUserProperty>& userProperty) {
    return ackMessage(MQTTPuback, 0, msgId, level, returnCode, reasonString, userProperty);
}

std::shared_ptr<MQTTMessage>
MQTTMessage::pubrecMessageWithMessageId(std::uint16_t msgId, std::uint8_t level,
                                        std::uint64_t returnCode,
                                        const std::optional<std::string>& reasonString,
                                        const std::optional<MQTTUserProperty>& userProperty) {
    return ackMessage(MQTTPubrec, 0, msgId, level, returnCode, reasonString, userProperty);
}

std::shared_ptr<MQTTMessage>
MQTTMessage::pubrelMessageWithMessageId(std::uint16_t msgId, std::uint8_t level,
                                        std::uint64_t returnCode,
                                        const std::optional<std::string>& reasonString,
                                        const std::optional<MQTTUserProperty>& userProperty) {
    // The 1 is not a delivery level: MQTT fixes the low header bits of PUBREL at 0010, which is
    // what QoS 1 becomes in wireFormat(). The other three acknowledgements need 0000 and pass 0.
    return ackMessage(MQTTPubrel, 1, msgId, level, returnCode, reasonString, userProperty);
}

std::shared_ptr<MQTTMessage>
MQTTMessage::pubcompMessageWithMessageId(std::uint16_t msgId, std::uint8_t level,
                                         std::uint64_t returnCode,
                                         const std::optional<std::string>& reasonString,
                                         const std::optional<MQTTUserProperty>& userProperty) {
    return ackMessage(MQTTPubcomp, 0, msgId, level, returnCode, reasonString, userProperty);
}

std::shared_ptr<MQTTMessage>
MQTTMessage::subscribeMessageWithMessageId(std::uint16_t msgId, const MQTTTopicLevels& topics,
                                           std::uint8_t level,
                                           std::optional<std::uint32_t> subscriptionIdentifier) {
    qx::Data d;
    appendUInt16BigEndian(d, msgId);
    if (level == 5) {
        qx::Data props;
        if (subscriptionIdentifier) {
            appendByte(props, MQTTPropertySubscriptionIdentifier);
            // This property is a variable byte integer in MQTT 5, unlike the fixed-width numbers
            // in the other builders.
            appendVariableLength(props, *subscriptionIdentifier);
        }
        appendPropertyBlock(d, props);
    }
    // One filter or options byte that is not allowed refuses the whole packet. Below level 5 the
    // options are just a QoS of 0 to 2; level 5 also uses higher bits, so 4 passes there (its QoS
    // bits are 0) and is refused at level 4.
    for (const auto& [filter, options] : topics) {
        if (filter.size() > kMaxFieldLength) return nullptr;
        // QoS bits 3 are reserved at every level.
        if ((options & 0x03) == 0x03 || (level != 5 && options > 2)) return nullptr;
        appendMQTTString(d, filter);
        appendByte(d, options);
    }
    // QoS 1 yields the header bits 0010 that the protocol prescribes for SUBSCRIBE.
    auto m = std::make_shared<MQTTMessage>(MQTTSubscribe, std::move(d), 1);
    m->mid = msgId;
    return finish(m);
}

std::shared_ptr<MQTTMessage> MQTTMessage::unsubscribeMessageWithMessageId(
    std::uint16_t msgId, const std::vector<std::string>& topics, std::uint8_t level) {
    qx::Data d;
    appendUInt16BigEndian(d, msgId);
    // A property length of zero: no properties are offered for this packet, but level 5 requires
    // the length.
    if (level == 5) appendByte(d, 0x00);
    for (const auto& filter : topics) {
        if (filter.size() > kMaxFieldLength) return nullptr;
        appendMQTTString(d, filter);
    }
    // As with SUBSCRIBE, QoS 1 stands for the prescribed header bits 0010.
    auto m = std::make_shared<MQTTMessage>(MQTTUnsubscribe, std::move(d), 1);
    m->mid = msgId;
    return finish(m);
}

// Has no body, so there is nothing to check and no null result to handle.
std::shared_ptr<MQTTMessage> MQTTMessage::pingreqMessage() {
    return std::make_shared<MQTTMessage>(MQTTPingreq);
}

// Below level 5 the body stays empty and the code and properties are not sent, though over-long
// strings still cause a refusal.
std::shared_ptr<MQTTMessage>
MQTTMessage::disconnectMessage(std::uint8_t level, std::uint64_t returnCode,
                               std::optional<std::uint32_t> sessionExpiryInterval,
                               const std::optional<std::string>& reasonString,
                               const std::optional<MQTTUserProperty>& userProperty) {
    if (!fits(reasonString) || !fits(userProperty)) return nullptr;
    qx::Data d;
    if (level == 5) {
        qx::Data props;
        if (sessionExpiryInterval) {
            appendByte(props, MQTTPropertySessionExpiryInterval);
            appendUInt32BigEndian(props, *sessionExpiryInterval);
        }
        if (reasonString) {
            appendByte(props, MQTTPropertyReasonString);
            appendMQTTString(props, reasonString);
        }
        appendUserProperties(props, userProperty);
        std::uint8_t code = static_cast<std::uint8_t>(returnCode);
        // Level 5 permits leaving off the tail. Code 0 without properties gives an empty body,
        // code 4 alone gives the single byte 04, and code 0 with properties must still write 00,
        // because the property block can only follow a code.
        if (code != 0 || !props.empty()) appendByte(d, code);
        if (!props.empty()) appendPropertyBlock(d, props);
    }
    return finish(std::make_shared<MQTTMessage>(MQTTDisconnect, std::move(d)));
}

std::shared_ptr<MQTTMessage> MQTTMessage::messageFromData(const qx::Data& data,
                                                          std::uint8_t protocolLevel) {
    return messageFromData(data.data(), data.size(), protocolLevel);
}

namespace {

// Parses a property block that must fill `size` bytes exactly; nullptr when malformed.
std::shared_ptr<MQTTProperties> exactProperties(const std::uint8_t* p, std::size_t size) {
    auto props = std::make_shared<MQTTProperties>(p, size);
    // The second test catches bytes left over after a well-formed block.
    if (props->isMalformed() || props->consumedLength() != size) return nullptr;
    return props;
}

} // namespace

// Expects exactly one whole packet, fixed header included. The level must be the one agreed for
// the connection, since the same bytes are judged differently at level 5.
std::shared_ptr<MQTTMessage> MQTTMessage::messageFromData(const std::uint8_t* bytes,
                                                          std::size_t size,
                                                          std::uint8_t protocolLevel) {
    // The shortest packet is a type byte and a zero length byte.
    if (size < 2) return nullptr;
    std::uint8_t header = bytes[0];
    std::uint8_t type = header >> 4;
    bool dup = header & 0x08;
    std::uint8_t qos = (header >> 1) & 0x03;
    bool retain = header & 0x01;

    // Remaining length: at most four bytes; a fourth with its continuation bit is malformed.
    auto remaining = readVariableLength(bytes + 1, size - 1);
    if (!remaining.valid()) return nullptr;
    // Length bytes hold seven bits each, lowest group first. C1 02 means 65 + 2 * 128 = 321 in two
    // bytes, so the body starts at offset 3 and size must be 324.
    std::size_t length = remaining.value;
    std::size_t offset = 1 + remaining.size;
    // AUTH is refused at every level, including 5.
    if (type == MQTT_None || type == MQTTAuth) return nullptr;
    // Refuses both a truncated packet and one with bytes after its end. From here on, length is
    // exactly the number of readable body bytes.
    if (size - offset != length) return nullptr;

    // Outside PUBLISH these two bits are fixed by the protocol. A PUBREL starting with 0x62 gives
    // qos 1 and passes; one starting with 0x60 gives 0 and is refused.
    switch (type) {
    case MQTTPublish:
        if (qos > 2) return nullptr;
        break;
    case MQTTPubrel:
    case MQTTSubscribe:
    case MQTTUnsubscribe:
        if (qos != 1) return nullptr;
        break;
    default:
        if (qos != 0) return nullptr;
    }

    // The message gets its own copy of the body without the fixed header. The parsing below reads
    // the caller's bytes, which only need to last for this call.
    auto m = std::make_shared<MQTTMessage>(type, qx::Data(bytes + offset, bytes + size), qos,
                                           retain, dup);
    const std::uint8_t* body = bytes + offset;
    std::size_t L = length;
    // The range test relies on the packet type numbers from PUBACK to UNSUBACK being consecutive;
    // that run includes SUBSCRIBE, SUBACK and UNSUBSCRIBE.
    bool hasId = (type == MQTTPublish && qos > 0) || (type >= MQTTPuback && type <= MQTTUnsuback);
    if (hasId) {
        // Makes the unchecked dereferences of the two-byte reads below valid.
        if (L < 2) return nullptr;
        if (type == MQTTPublish) {
            // The identifier of a PUBLISH follows its topic name.
            std::size_t topicLength = *readUInt16BigEndian(body, L);
            // Topic a/b with identifier 7 is 00 03 61 2F 62 00 07, so L is 7: the read starts at 2
            // + 3 = 5 with 7 - 2 - 3 = 2 bytes left and yields 7. The min keeps offset and
            // remainder inside the body when the stated topic length is too large; a claim of 100
            // here leaves 0 bytes, and mid is not assigned.
            if (auto mid = readUInt16BigEndian(body + 2 + std::min(topicLength, L - 2),
                                               L - 2 - std::min(topicLength, L - 2)))
                m->mid = *mid;
        } else {
            m->mid = *readUInt16BigEndian(body, L);
        }
    }
    bool v5 = protocolLevel == 5;
    switch (type) {
    case MQTTPuback:
    case MQTTPubrec:
    case MQTTPubrel:
    case MQTTPubcomp:
        // Below level 5 the identifier is the whole body. Level 5 may stop there too, which MQTT
        // defines as success; returnCode and properties are then left as constructed.
        if (!v5) {
            if (L != 2) return nullptr;
        } else if (L >= 3) {
            m->returnCode = body[2];
            m->properties = exactProperties(body + 3, L - 3);
            if (!m->properties) return nullptr;
        }
        break;
    case MQTTUnsuback:
        // At level 5 properties and reason codes follow the identifier; they remain unparsed in
        // data.
        if (!v5 && L != 2) return nullptr;
        break;
    case MQTTPingreq:
    case MQTTPingresp:
        if (L != 0) return nullptr;
        break;
    case MQTTConnect:
    case MQTTSubscribe:
    case MQTTSuback:
    case MQTTUnsubscribe:
        // A minimum only: the contents of these packets are not examined further and stay in data.
        if (L < 3) return nullptr;
        break;
    case MQTTConnack:
        // Flags and code are the whole body below level 5: 00 05 gives flags 0 and code 5. Level 5
        // needs at least one byte more for the property length.
        if (v5 ? L < 3 : L != 2) return nullptr;
        m->connectAcknowledgeFlags = body[0];
        m->returnCode = body[1];
        if (v5) {
            m->properties = exactProperties(body + 2, L - 2);
            if (!m->properties) return nullptr;
        }
        break;
    case MQTTDisconnect:
        // Level 5 allows three forms: an empty body, read as code 0; a code alone, which leaves
        // properties null; and a code followed by a property block that must reach the end of the
        // packet.
        if (!v5) {
            if (L != 0) return nullptr;
        } else if (L == 0) {
            m->returnCode = 0;
        } else {
            m->returnCode = body[0];
            if (L >= 2) {
                m->properties = exactProperties(body + 1, L - 1);
                if (!m->properties) return nullptr;
            }
        }
        break;
    // PUBLISH ends up here. Its topic, properties and payload are not separated; data holds them
    // as received.
    default:
        break;
    }
    return m;
}
