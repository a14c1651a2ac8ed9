#pragma once
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

class MQTTTransport;

// Receiver of a transport's bytes and events, all on the transport's queue.
class MQTTTransportDelegate {
public:
    virtual ~MQTTTransportDelegate() = default;
    virtual void mqttTransportDidReceiveMessage(MQTTTransport& transport, const qx::Data& data) = 0;
    virtual void mqttTransportDidOpen(MQTTTransport& transport) {}
    virtual void mqttTransportDidFailWithError(MQTTTransport& transport, const qx::Error& error) {}
    virtual void mqttTransportDidClose(MQTTTransport& transport) {}
};
