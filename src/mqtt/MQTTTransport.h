#pragma once
#include "mqtt/MQTTTransportDelegate.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/socket/TlsIdentity.h"

#include <cstdint>
#include <memory>
#include <string>

// Client certificates for TLS client authentication, as clientCertsFromP12 returns them.
using MQTTCertificates = std::shared_ptr<const qx::TlsIdentity>;

enum MQTTTransportState : std::int64_t {
    MQTTTransportCreated = 0,
    MQTTTransportOpening = 1,
    MQTTTransportOpen = 2,
    MQTTTransportClosing = 3,
    MQTTTransportClosed = 4,
};

// The socket security level name a stream negotiates by default.
inline constexpr const char* kCFStreamSocketSecurityLevelNegotiatedSSL =
    "kCFStreamSocketSecurityLevelNegotiatedSSL";

// The seam between a session and any byte transport. The base opens nothing and sends
// nothing; concrete transports derive from it.
class MQTTTransport : public std::enable_shared_from_this<MQTTTransport> {
public:
    virtual ~MQTTTransport() = default;

    virtual void open() {}
    // Hands bytes to the connection; false when they cannot be taken (they are dropped).
    virtual bool send(const qx::Data& data) { return false; }
    virtual void close() {}
    // Transports without client authentication ignore certificates.
    virtual void setCertificates(MQTTCertificates certificates) {}

    virtual void setQueue(qx::dispatch::QueuePtr queue) { queue_ = std::move(queue); }
    const qx::dispatch::QueuePtr& queue() const { return queue_; }

    std::string streamSSLLevel = kCFStreamSocketSecurityLevelNegotiatedSSL;
    std::string host;
    std::uint32_t port = 0;
    std::weak_ptr<MQTTTransportDelegate> delegate;
    std::int64_t state = MQTTTransportCreated;

protected:
    qx::dispatch::QueuePtr queue_ = qx::dispatch::Queue::main();
};
