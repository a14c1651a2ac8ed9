#pragma once
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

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
};
