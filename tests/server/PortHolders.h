#pragma once
// Loopback ports held the ways a server may find them when it is told to take one: by a live
// listener of another program, or only by a closed connection waiting out TIME_WAIT.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace qx::server::test {

// A socket on 127.0.0.1 (port 0: any free one), closed with the object.
class LoopbackSocket {
public:
    explicit LoopbackSocket(bool reuseAddress = false) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        int yes = 1;
        if (reuseAddress) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    }
    explicit LoopbackSocket(int fd) : fd_(fd) {}
    ~LoopbackSocket() { close(); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    bool bind(int port) {
        const sockaddr_in address = loopback(port);
        return ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    bool listen() { return ::listen(fd_, 8) == 0; }
    bool connect(int port) {
        const sockaddr_in address = loopback(port);
        return ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    int accept() { return ::accept(fd_, nullptr, nullptr); }
    // Blocks until the peer has closed its side.
    bool readsEnd() {
        char byte = 0;
        return ::read(fd_, &byte, 1) == 0;
    }
    int port() const {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        return ntohs(address.sin_port);
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    static sockaddr_in loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    int fd_ = -1;
};

// Whether the system lists a TCP socket on 127.0.0.1:port in TIME_WAIT.
inline bool inTimeWait(int port) {
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        char address[64] = {}, remote[64] = {};
        unsigned state = 0;
        if (std::sscanf(line.c_str(), " %*d: %63s %63s %x", address, remote, &state) == 3 &&
            local == std::string(address) && state == 0x06)
            return true;
    }
    return false;
}

// A port whose only holder is a connection that its server side closed first, as a server
// program that set SO_REUSEADDR leaves behind: that side waits out TIME_WAIT on the port for a
// minute. Answers 0 when no such state could be made.
inline int timeWaitPort() {
    LoopbackSocket listener(true);
    if (!listener.bind(0) || !listener.listen()) return 0;
    const int port = listener.port();
    LoopbackSocket client;
    if (!client.connect(port)) return 0;
    LoopbackSocket accepted(listener.accept());
    listener.close();
    accepted.close();
    if (!client.readsEnd()) return 0;
    client.close();
    // The client's close reaches the other side through the loopback device.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!inTimeWait(port)) {
        if (std::chrono::steady_clock::now() > deadline) return 0;
        std::this_thread::yield();
    }
    return port;
}

// Whether a socket without options can take the port (it cannot while anything holds it).
inline bool plainBindSucceeds(int port) {
    LoopbackSocket probe;
    return probe.bind(port);
}

} // namespace qx::server::test
