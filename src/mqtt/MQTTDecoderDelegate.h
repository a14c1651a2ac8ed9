#pragma once
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

#include <cstddef>
#include <cstdint>
#include <optional>

enum MQTTDecoderEvent : std::uint32_t {
    MQTTDecoderEventProtocolError = 0,
    MQTTDecoderEventConnectionClosed = 1,
    MQTTDecoderEventConnectionError = 2,
};

class MQTTDecoder;

// Receiver of a framer's packets and events, on the framer's queue.
class MQTTDecoderDelegate {
public:
    virtual ~MQTTDecoderDelegate() = default;
    // One complete packet, fixed header included.
    virtual void decoderDidReceiveMessage(MQTTDecoder& decoder, const qx::Data& message) = 0;
    virtual void decoderHandleEvent(MQTTDecoder& decoder, MQTTDecoderEvent event,
                                    const std::optional<qx::Error>& error) = 0;
    // A PUBLISH past the maximum packet size that the framer read through and dropped (only
    // with `discardOversizedPublish` set): its fixed header byte, its variable header (topic
    // with its length, then the packet identifier at QoS 1 and 2) and the whole packet's size.
    virtual void decoderDidDiscardMessage(MQTTDecoder& decoder, std::uint8_t header,
                                          const qx::Data& variableHeader, std::size_t packetSize) {}
};
