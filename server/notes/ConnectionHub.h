#pragma once
// The server's connections between requests. One thread watches every connection that is idle
// or still sending its request head (epoll) and gathers heads within their bounds
// (RequestHead): a connection takes a worker only once its head is complete, so idle
// connections and heads trickling in hold no worker. Heads past their bounds are answered 431,
// heads not complete within their deadline 408, and connections silent for the idle timeout are
// closed. When the connections reach their ceiling (the file descriptors the process may
// open, less a reserve), the longest-idle connection is closed first, then the slowest of the
// heads arriving and the bodies being read (bytes a second): bodies trickled by as many
// connections as there are descriptors would otherwise hold every one, and new connections,
// normal requests among them, could not even be accepted. When every worker is taken and a
// request has to wait for one, the request reading its body slowest is ended as well (a body
// trickled a byte at a time would otherwise hold its worker for as long as it likes). The bytes
// of all heads being gathered are bounded together as well: each may take 64 KiB, and as many
// as there are descriptors would hold gigabytes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ConnectionStream.h"
#include "RequestHead.h"

namespace qx::server {

class ElasticTaskQueue;

struct HubLimits {
    HeadLimits head;
    // Silence allowed while a request is read and between requests.
    std::chrono::milliseconds idleTimeout{2000};
    std::chrono::milliseconds writeTimeout{5000};
    // Connections held at once (watched and served); 0: from the process's descriptor limit.
    std::size_t maxConnections = 0;
    std::size_t maxWorkers = 256;
    // The pace a request's body must keep once its grace has passed (ConnectionStream).
    BodyPace bodyPace;
    // Requests served over one connection before it closes.
    std::size_t requestsPerConnection = 5;
    // Bytes held by all the heads being gathered: a head that would pass it makes room by
    // closing the slowest heads (bytes a second since each began), itself when it is slowest.
    std::size_t maxHeadBytesInFlight = 32 * 1024 * 1024;
};

class ConnectionHub {
public:
    // Serves one request; `last` asks for the connection to close after it. Answers whether
    // the connection may carry another request.
    using Serve = std::function<bool(ConnectionStream& stream, bool last)>;

    ConnectionHub(HubLimits limits, Serve serve);
    ~ConnectionHub();
    ConnectionHub(const ConnectionHub&) = delete;
    ConnectionHub& operator=(const ConnectionHub&) = delete;

    // Takes over an accepted connection (any thread).
    void adopt(int fd);
    // Closes every connection, waits for the requests being served to end.
    void stop();

    std::size_t maxConnections() const { return limits_.maxConnections; }
    // The bytes held by the heads being gathered now, and the most held at once.
    std::size_t headBytes() const { return headBytes_.load(); }
    std::size_t headBytesHighest() const { return headHighest_.load(); }

private:
    using Clock = std::chrono::steady_clock;
    struct Connection {
        int fd = -1;
        std::string gathered;
        std::size_t counted = 0; // of gathered's memory, in headBytes_
        std::size_t served = 0;
        Clock::time_point lastByte;
        Clock::time_point headStart; // the first byte of the head; unset while idle
        bool headStarted = false;
        // Answered and closing: what the client still sends is read and dropped until the
        // client is done or the linger ends, so that it sees the answer, not a reset.
        bool draining = false;
        std::size_t drained = 0;
        Clock::time_point drainEnd;
    };
    struct Handover {
        int fd;
        std::string rest;
        std::size_t served;
    };

    void run();
    void takeHandovers();
    void watch(Connection connection);
    void onReadable(Connection& connection);
    void dispatch(int fd);
    void serveOne(Connection connection, std::shared_ptr<ReadProgress> progress);
    void answerAndLinger(Connection& connection, const std::string& reply);
    void sweep(Clock::time_point now);
    // Closes the least useful connection, watched or being read; false when none may go.
    bool evictOne();
    void close(int fd);
    // Head memory: counts what `connection`'s buffer holds now; grows it for `more` bytes
    // within the budget of all heads (false when `connection` itself had to go); gives its
    // count back as it leaves.
    void recount(Connection& connection);
    bool roomForHead(Connection& connection, std::size_t more);
    void forget(Connection& connection);
    // The head arriving slowest, -1 when none is.
    int slowestHead(Clock::time_point now) const;
    // Hands the heads' freed memory back to the system after a large peak.
    void trimAfterHeads();
    struct Reader {
        int fd;
        double bytesPerSecond;
    };
    // With the lock held: the request reading its body slowest of those waiting for bytes
    // (none that just began), and ending it.
    std::optional<Reader> slowestReader() const;
    void endReader(int fd);
    // Connections held now, less the requests ended whose workers are letting them go.
    std::size_t held() const {
        // serving_ first: a worker lets ended_ go before serving_, never the other way.
        const std::size_t serving = serving_.load();
        return connections_.size() + serving - std::min(serving, ended_.load());
    }

    HubLimits limits_;
    Serve serve_;
    std::unique_ptr<ElasticTaskQueue> workers_;
    int epoll_ = -1;
    int wake_ = -1;
    std::thread thread_;
    std::unordered_map<int, Connection> connections_; // the watching thread's own
    std::atomic<std::size_t> serving_{0};
    std::atomic<std::size_t> ended_{0};     // of serving_
    std::atomic<std::size_t> headBytes_{0}; // written by the watching thread only
    std::atomic<std::size_t> headHighest_{0};
    std::size_t headPeakSinceTrim_ = 0;

    std::mutex mutex_; // guards what follows
    bool stopping_ = false;
    std::vector<Handover> handovers_;
    std::map<int, std::shared_ptr<ReadProgress>> servingFds_;
};

} // namespace qx::server
