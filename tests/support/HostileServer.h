#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qx::test {

// A plain-socket HTTP server on 127.0.0.1 and a free port that lets a test play a broken or
// hostile server: for every connection it reads the request head, then runs the test's script,
// which writes whatever bytes it likes (an endless body, a body dripped byte by byte, a giant
// header line). Stopping (the destructor) ends every script at its next write or pause.
class HostileServer {
public:
    class Connection {
    public:
        // The request line and header lines, up to the empty line (excluded).
        const std::string& requestHead() const { return head_; }
        // The path of the request line ("/a?b=c").
        std::string target() const;
        // Writes every byte; false once the peer has gone or the server stops.
        bool write(std::string_view bytes);
        // Waits for the given time unless the server stops first (then answers false). Paces
        // a dripping body; tests never wait this way for a result.
        bool pause(std::chrono::milliseconds duration);

    private:
        friend class HostileServer;
        Connection(HostileServer& server, int fd) : server_(server), fd_(fd) {}
        HostileServer& server_;
        int fd_;
        std::string head_;
    };
    using Script = std::function<void(Connection&)>;

    explicit HostileServer(Script script);
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const;
    // Body and head bytes written to all connections so far.
    std::uint64_t bytesWritten() const { return written_; }
    // Connections whose script has returned.
    int scriptsEnded() const { return ended_; }

private:
    void acceptLoop();
    void serve(int fd);
    bool stopping() const { return stopping_; }

    Script script_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> written_{0};
    std::atomic<int> ended_{0};
    std::mutex mutex_;
    std::condition_variable stopped_;
    std::vector<int> connections_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

} // namespace qx::test
