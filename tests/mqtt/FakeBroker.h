#pragma once
#include "mqtt/MQTTMessage.h"
#include "platform/foundation/Data.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace qx::test {

// A scripted broker on a loopback socket: the test reads what the client sent, packet by
// packet, and writes whatever bytes it likes back. Waiting pumps the main loop, where the
// sessions under test run.
class FakeBroker {
public:
    FakeBroker();
    ~FakeBroker();
    FakeBroker(const FakeBroker&) = delete;
    FakeBroker& operator=(const FakeBroker&) = delete;

    std::uint16_t port() const { return port_; }

    // The next complete packet the client sent (a new connection is accepted when needed).
    std::optional<Data> nextPacket(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    std::shared_ptr<MQTTMessage>
    nextMessage(std::uint8_t level = 4,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The next packet of the given type, skipping others (PINGREQs for instance).
    std::shared_ptr<MQTTMessage>
    expect(std::uint8_t type, std::uint8_t level = 4,
           std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // True when no packet arrives within the time (the main loop runs meanwhile).
    bool silentFor(std::chrono::milliseconds time);

    void send(const Data& bytes);
    // One write per byte.
    void sendByteByByte(const Data& bytes);
    void sendConnack(std::uint8_t returnCode, std::uint8_t flags = 0, std::uint8_t level = 4,
                     const Data& properties = {});
    // Accepts the connection, reads CONNECT and accepts it.
    std::shared_ptr<MQTTMessage> acceptConnect(std::uint8_t level = 4, std::uint8_t flags = 0,
                                               const Data& properties = {});
    // Closes the client's connection abruptly.
    void closeClient();
    // Resets the client's connection (TCP RST), so its reads fail.
    void resetClient();
    // Waits until the client closed its side.
    bool waitForClientClose(std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    void pump();
    std::optional<Data> takePacket();

    int listenFd_ = -1;
    int clientFd_ = -1;
    bool clientClosed_ = false;
    std::uint16_t port_ = 0;
    Data in_;
};

} // namespace qx::test
