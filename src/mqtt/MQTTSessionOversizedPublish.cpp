// A received PUBLISH past the maximum packet size, at the levels that cannot announce that
// maximum (3 and 4): the framer has read it through and dropped its payload; the session
// acknowledges it as its QoS asks, logs it, and goes on. A broker at those levels cannot know
// the limit, so closing the connection would only bring the same packet back at the next
// connect (a retained message at every subscribe) and nothing after it would ever arrive.
#include "mqtt/MQTTSession.h"
#include "mqtt/MQTTWire.h"
#include "platform/foundation/Log.h"

namespace {

// The topic as it may go into a log line: at most 128 bytes, control bytes replaced.
std::string loggableTopic(const std::string& topic) {
    std::string text = topic.substr(0, 128);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return text;
}

} // namespace

void MQTTSession::decoderDidDiscardMessage(MQTTDecoder& decoder, std::uint8_t header,
                                           const qx::Data& variableHeader, std::size_t packetSize) {
    if (&decoder != decoder_.get()) return; // a framer of an earlier connection
    auto self = shared_from_this();
    if (status_ == MQTTSessionStatusConnecting) {
        // Whatever comes before the CONNACK is refused, large or not.
        auto error = qx::Error::withDescription(kMQTTErrorDomain, MQTTSessionErrorNoConnack,
                                                "MQTT protocol no CONNACK");
        protocolErrorPath(error);
        callConnectHandler(error);
        return;
    }
    if (status_ != MQTTSessionStatusConnected) return;

    const std::uint8_t qos = (header >> 1) & 0x03;
    // The framer kept exactly the topic and, at QoS 1 and 2, the packet identifier.
    const auto topic = MQTTWire::readMQTTString(variableHeader.data(), variableHeader.size());
    if (!topic) return;
    std::uint16_t mid = 0;
    if (qos > 0) {
        const std::size_t at = 2 + topic->size();
        auto id =
            MQTTWire::readUInt16BigEndian(variableHeader.data() + at, variableHeader.size() - at);
        if (!id) return;
        mid = *id;
    }
    qx::Log::format("MQTT: dropped a PUBLISH of %zu bytes on \"%s\" (QoS %d, packet identifier "
                    "%u): larger than the maximum packet size of %zu bytes",
                    packetSize, loggableTopic(*topic).c_str(), int(qos), unsigned(mid),
                    decoder.maxPacketSize);
    // QoS 1 ends with the PUBACK. QoS 2 goes on as for any message: no flow is stored, so the
    // broker's PUBREL finds none and is answered with PUBCOMP (handlePubrel).
    if (qos == 1) encode(MQTTMessage::pubackMessageWithMessageId(mid, protocolLevel));
    if (qos == 2) encode(MQTTMessage::pubrecMessageWithMessageId(mid, protocolLevel));
}
