#pragma once
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/socket/TlsIdentity.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx {

// TLS settings of a stream.
struct TlsOptions {
    // Sent as SNI and, without verifyPeer, checked against the server's certificate.
    std::string serverName;
    std::shared_ptr<const TlsIdentity> identity;
    // When set, replaces the default verification (system anchors and host name): called
    // during the handshake with the server's chain (leaf first, DER); false refuses the server.
    std::function<bool(const std::vector<Data>& chain)> verifyPeer;
};

// A non-blocking TCP connection, optionally with TLS, whose readiness is watched by one
// process-wide poller thread and whose I/O and callbacks all run on the stream's queue. Call
// every operation on that queue.
class TcpStream : public std::enable_shared_from_this<TcpStream> {
public:
    struct Handlers {
        std::function<void()> onOpen;              // connected (TLS: handshake done)
        std::function<void(Data)> onData;          // bytes received
        std::function<void(const Error&)> onError; // connect, read, write or TLS failure
        std::function<void()> onClosed;            // the peer ended the stream
    };

    static inline constexpr const char* kErrorDomain = "NSPOSIXErrorDomain";

    static std::shared_ptr<TcpStream> create(dispatch::QueuePtr queue);
    ~TcpStream();

    void setHandlers(Handlers handlers);
    // Starts connecting; the outcome arrives as onOpen or onError.
    void connect(const std::string& host, std::uint16_t port,
                 std::optional<TlsOptions> tls = std::nullopt);
    // Writes what the socket takes now and keeps the rest, in order, for when it has room.
    // False when the stream is not open (the bytes are dropped) or has failed.
    bool send(const std::uint8_t* bytes, std::size_t size);
    bool send(const Data& bytes) { return send(bytes.data(), bytes.size()); }
    // Closes the connection; no callback follows.
    void close();

    bool isOpen() const;
    std::size_t bufferedBytes() const;
    // Caps the bytes handed to one write (tests use it to force partial writes); 0: no cap.
    void setMaxWriteChunk(std::size_t bytes);

    struct Impl;

private:
    TcpStream() = default;
    std::shared_ptr<Impl> impl_;
};

} // namespace qx
