/*
 * Plays the server end of an MQTT connection on a loopback socket, one client at a time, from the
 * test's own thread. Incoming bytes go from the socket into in_ through pump(), and takePacket()
 * cuts whole packets off its front. nextPacket() repeats both inside MainLoop::runUntil, and the
 * other packet-reading calls build on it. Sending writes straight to clientFd_ and never accepts a
 * connection, so a waiting call must have taken the client in first; until then, sent bytes go
 * nowhere.
 */
#include "FakeBroker.h"

#include "mqtt/MQTTWire.h"
#include "platform/dispatch/MainLoop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>

namespace qx::test {

using dispatch::MainLoop;

FakeBroker::FakeBroker() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname() below reads back which one it chose.
    addr.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 4) != 0)
        throw std::runtime_error("fake broker cannot listen");
    socklen_t len = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

FakeBroker::~FakeBroker() {
    if (clientFd_ >= 0) ::close(clientFd_);
    ::close(listenFd_);
}

void FakeBroker::pump() {
    // A further connection stays in the listen backlog until the present client has closed or been
    // dropped. Taking it clears in_, so leftover bytes of the old stream can't be parsed as the
    // start of the new one.
    if (clientFd_ < 0 || clientClosed_) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            if (clientFd_ >= 0) ::close(clientFd_);
            clientFd_ = fd;
            clientClosed_ = false;
            in_.clear();
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
    }
    if (clientFd_ < 0 || clientClosed_) return;
    std::uint8_t buf[65536];
    for (;;) {
        ssize_t n = ::recv(clientFd_, buf, sizeof buf, 0);
        if (n > 0) {
            in_.insert(in_.end(), buf, buf + n);
            continue;
        }
        // Zero is an orderly close and errors such as a reset count as one too; EAGAIN only means
        // nothing more for now. Bytes already in in_ stay readable after the close.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            clientClosed_ = true;
        break;
    }
}

std::optional<Data> FakeBroker::takePacket() {
    if (in_.size() < 2) return std::nullopt;
    // The remaining length holds seven bits per byte, lowest first, with the top bit meaning more
    // follow. For 0x30 0xD0 0x0F that gives 80 + 15 * 128 = 2000 with offset at 3, so the packet
    // is 2003 bytes.
    std::size_t length = 0, multiplier = 1, offset = 1;
    while (true) {
        if (offset >= in_.size()) return std::nullopt;
        std::uint8_t b = in_[offset++];
        length += (b & 0x7F) * multiplier;
        multiplier *= 128;
        if (!(b & 0x80)) break;
    }
    // Nothing is removed before the packet is complete; the next call parses it again from its
    // first byte.
    if (in_.size() < offset + length) return std::nullopt;
    Data packet(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(offset + length));
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(offset + length));
    return packet;
}

std::optional<Data> FakeBroker::nextPacket(std::chrono::milliseconds timeout) {
    std::optional<Data> packet;
    MainLoop::runUntil(
        [&] {
            pump();
            packet = takePacket();
            return packet.has_value();
        },
        timeout);
    return packet;
}

std::shared_ptr<MQTTMessage> FakeBroker::nextMessage(std::uint8_t level,
                                                     std::chrono::milliseconds timeout) {
    auto packet = nextPacket(timeout);
    if (!packet) return nullptr;
    return MQTTMessage::messageFromData(*packet, level);
}

std::shared_ptr<MQTTMessage> FakeBroker::expect(std::uint8_t type, std::uint8_t level,
                                                std::chrono::milliseconds timeout) {
    // One deadline covers the whole search, so each skipped packet, which is consumed, leaves less
    // time for the next.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        auto m = nextMessage(level, left);
        if (!m) return nullptr;
        if (m->type == type) return m;
    }
    return nullptr;
}

// A packet that does arrive is consumed by the check.
bool FakeBroker::silentFor(std::chrono::milliseconds time) {
    return !nextPacket(time).has_value();
}

void FakeBroker::send(const Data& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size() && clientFd_ >= 0) {
        ssize_t n = ::send(clientFd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The socket is non-blocking: when its send buffer is full, wait up to a second for
            // room, then retry from the first unsent byte.
            pollfd p{clientFd_, POLLOUT, 0};
            ::poll(&p, 1, 1000);
        } else {
            break;
        }
    }
}

void FakeBroker::sendByteByByte(const Data& bytes) {
    for (std::uint8_t b : bytes)
        send(Data{b});
}

void FakeBroker::sendConnack(std::uint8_t returnCode, std::uint8_t flags, std::uint8_t level,
                             const Data& properties) {
    Data body{flags, returnCode};
    // Level 5 adds a property length even when there are no properties: 20 03 00 00 00, against 20
    // 02 00 00 at level 4.
    if (level == 5) {
        MQTTWire::appendVariableLength(body, properties.size());
        body.insert(body.end(), properties.begin(), properties.end());
    }
    Data packet{0x20};
    MQTTWire::appendVariableLength(packet, body.size());
    packet.insert(packet.end(), body.begin(), body.end());
    send(packet);
}

std::shared_ptr<MQTTMessage> FakeBroker::acceptConnect(std::uint8_t level, std::uint8_t flags,
                                                       const Data& properties) {
    auto connect = expect(MQTTConnect, level);
    if (connect) sendConnack(0, flags, level, properties);
    return connect;
}

void FakeBroker::closeClient() {
    if (clientFd_ >= 0) ::close(clientFd_);
    clientFd_ = -1;
    clientClosed_ = false;
    in_.clear();
}

void FakeBroker::resetClient() {
    if (clientFd_ >= 0) {
        linger l{1, 0}; // close with RST: the client's next read fails
        ::setsockopt(clientFd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    closeClient();
}

// The close shows up only when pump() reads the socket, so it is polled from the main loop.
bool FakeBroker::waitForClientClose(std::chrono::milliseconds timeout) {
    return MainLoop::runUntil(
        [&] {
            pump();
            return clientClosed_;
        },
        timeout);
}

} // namespace qx::test

namespace {
// The test program's main thread is the main thread: blocking session calls serve the main
// queue only there.
struct BindMainThread {
    // Runs during static initialization, before main() starts the tests.
    BindMainThread() { qx::dispatch::MainLoop::bindToCurrentThread(); }
} bindMainThread;
} // namespace
