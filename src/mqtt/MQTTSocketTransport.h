#pragma once
#include "mqtt/MQTTTransport.h"
#include "platform/socket/TcpStream.h"

#include <functional>
#include <optional>
#include <vector>

// A TCP connection to host and port, optionally with TLS, over the platform's non-blocking
// stream. Received bytes go up in chunks cut anywhere; outgoing bytes the socket cannot take
// at once are buffered and written, in order, when it has room. Failures on either side (a
// refused connect, a read or write error, a TLS failure) reach the delegate as
// mqttTransportDidFailWithError; the peer's end of stream as mqttTransportDidClose.
class MQTTSocketTransport : public MQTTTransport {
public:
    MQTTSocketTransport();
    ~MQTTSocketTransport() override;

    bool tls = false;
    bool voip = false;
    MQTTCertificates certificates;

    void setQueue(qx::dispatch::QueuePtr queue) override;
    void setCertificates(MQTTCertificates c) override { certificates = std::move(c); }
    void open() override;
    bool send(const qx::Data& data) override;
    void close() override;

    // Imports a PKCS#12 file as client certificates; none when path or passphrase is absent,
    // the file cannot be read or the import fails.
    static MQTTCertificates clientCertsFromP12(const std::optional<std::string>& path,
                                               const std::optional<std::string>& passphrase);

    // Caps single writes (tests force partial writes with it); 0: no cap.
    void setMaxWriteChunk(std::size_t bytes);

protected:
    // The TLS trust check used in place of the system's, if any (chain leaf first, DER).
    virtual std::function<bool(const std::vector<qx::Data>&)> peerVerifier() { return {}; }
    // Lets a subclass replace the error reported for a failed connection.
    virtual qx::Error translateError(const qx::Error& error) { return error; }

private:
    void internalClose();
    bool onQueue() const;

    std::shared_ptr<qx::TcpStream> stream_;
    std::size_t maxWriteChunk_ = 0;
};
