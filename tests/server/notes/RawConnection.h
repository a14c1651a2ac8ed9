#pragma once
// A plain loopback connection to the server for tests that write requests byte for byte: sends
// what it is given, reads what comes back, and tells whether the server closed the connection.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace qx::server::test {

class RawConnection {
public:
    // Neither side may hang the test: sends and reads fail after `boundSeconds` each. A
    // `receiveBuffer` (bytes) keeps what the server can send ahead of the reads small: a client
    // that does not read then stalls the server's writes at once.
    explicit RawConnection(int port, int boundSeconds = 10, int receiveBuffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval bound{boundSeconds, 0};
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        if (receiveBuffer > 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { ::close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }

    bool sendAll(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Everything the server sends until it closes (or the bound passes); only the first `keep`
    // bytes are kept, the rest read and dropped.
    std::string readAll(std::size_t keep = SIZE_MAX) {
        std::string out;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0)
            out.append(buffer, std::min(static_cast<std::size_t>(n), keep - out.size()));
        closedByServer_ = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        return out;
    }
    // The next `count` bytes (fewer when the server closes or the bound passes first).
    std::string readSome(std::size_t count) {
        std::string out;
        char buffer[4096];
        while (out.size() < count) {
            const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - out.size()), 0);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }
    // Whether the last readAll ended because the server closed (or reset) the connection,
    // rather than because the bound passed with the connection still open.
    bool closedByServer() const { return closedByServer_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closedByServer_ = false;
};

} // namespace qx::server::test
