#pragma once
// One request's exchange over a connection, for the HTTP layer: the head gathered beforehand
// (RequestHead) is read first, then the socket. Reads wait at most the read timeout for each
// piece; a chunked body's framing is checked and its lines bounded (ChunkFraming). Nothing is
// read past what the layer asks for, so the bytes left over belong to the connection's next
// request, but only once the request was read whole: until the server says so, the connection
// closes after the answer.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ChunkFraming.h"

namespace qx::server {

// How a request's reading goes, for the hub to tell the slowest request when workers run short:
// the bytes read from the socket since the request began, and whether the reader is waiting
// for more now.
struct ReadProgress {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::atomic<std::size_t> bytes{0};
    std::atomic<bool> waiting{false};
    bool ended = false; // cut off by the hub (under its lock)
};

// The pace a body must keep: after `grace` from the start of its request, the bytes that arrive
// must keep up with `minBytesPerSecond` counted from the end of the grace (what came during the
// grace earns no credit, so a burst followed by a trickle is cut). Time comes from `now`
// (microseconds), the server's replaceable clock; a clock set back counts as standing still.
struct BodyPace {
    std::size_t minBytesPerSecond = 0; // 0: no minimum
    std::chrono::milliseconds grace{10'000};
    std::function<std::int64_t()> now;
};

class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(int fd, std::string gathered, std::chrono::milliseconds readTimeout,
                     std::chrono::milliseconds writeTimeout,
                     std::shared_ptr<ReadProgress> progress = nullptr, BodyPace pace = {});
    ~ConnectionStream() override;
    ConnectionStream(const ConnectionStream&) = delete;
    ConnectionStream& operator=(const ConnectionStream&) = delete;

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return fd_; }

    // The request's body is chunked: its framing is checked, its lines bounded, from here on.
    void followChunkedBody(std::size_t maxLineBytes);
    // The request was read to its last byte (its body, if any, included): the connection may
    // carry another request after the answer. A request refused before that never does.
    void markReadWhole() { readWhole_ = true; }
    bool readWhole() const { return readWhole_ && !failed_; }
    // The gathered bytes the HTTP layer did not read: the start of the next request.
    std::string takeUnread();

    // The stream the calling thread is serving now, if any (the HTTP layer's handlers run on
    // the thread that reads the request).
    static ConnectionStream* current();

private:
    bool waitFor(short events, std::chrono::milliseconds timeout) const;
    // Waits for bytes to read: false after the read timeout of silence, or when the body fell
    // behind its pace.
    bool waitForBytes() const;
    bool behindPace() const;
    std::int64_t paceNow() const;
    // Bytes as they come, the gathered ones first: 0 at the end, -1 on failure or timeout.
    ssize_t readRaw(char* ptr, size_t size);

    int fd_;
    std::string gathered_;
    std::size_t gatheredRead_ = 0;
    std::chrono::milliseconds readTimeout_;
    std::chrono::milliseconds writeTimeout_;
    std::optional<ChunkFraming> framing_;
    std::shared_ptr<ReadProgress> progress_;
    BodyPace pace_;
    std::int64_t paceStart_ = 0;      // microseconds of the pace's clock
    std::size_t bytesAfterGrace_ = 0; // socket bytes read once the grace had passed
    bool failed_ = false;
    bool readWhole_ = false;
    ConnectionStream* previous_;
};

} // namespace qx::server
