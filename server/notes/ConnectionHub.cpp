#include "ConnectionHub.h"

#include "ElasticTaskQueue.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <malloc.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qx::server {

namespace {

constexpr auto kSweepEvery = std::chrono::milliseconds(100);
// How long a connection is left alone before it may be ended to make room: a new connection
// whose head is on its way, a body that just began.
constexpr auto kGrace = std::chrono::seconds(1);
constexpr auto kLinger = std::chrono::milliseconds(1000);
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;
// Descriptors kept free for the rest of the process (the database, the listener, pipes).
constexpr std::size_t kReservedDescriptors = 64;
// Handing memory back walks the allocator's arenas: only after a peak of heads this large.
constexpr std::size_t kTrimAfter = 4 * 1024 * 1024;

std::size_t descriptorCeiling() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 4096;
    const auto soft = static_cast<std::size_t>(limit.rlim_cur);
    return soft > kReservedDescriptors + 16 ? soft - kReservedDescriptors : 16;
}

void sendBestEffort(int fd, const std::string& bytes) {
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

} // namespace

ConnectionHub::ConnectionHub(HubLimits limits, Serve serve)
    : limits_(limits), serve_(std::move(serve)),
      workers_(std::make_unique<ElasticTaskQueue>(limits.maxWorkers)) {
    if (limits_.maxConnections == 0) limits_.maxConnections = descriptorCeiling();
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wake_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
    thread_ = std::thread([this] { run(); });
}

ConnectionHub::~ConnectionHub() {
    stop();
    ::close(wake_);
    ::close(epoll_);
}

void ConnectionHub::adopt(int fd) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            handovers_.push_back({fd, {}, 0});
            fd = -1;
        }
    }
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    const std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
}

void ConnectionHub::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        // Requests being read or answered end at once.
        for (const auto& [fd, progress] : servingFds_)
            ::shutdown(fd, SHUT_RDWR);
    }
    const std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    workers_->shutdown();
}

void ConnectionHub::run() {
    std::vector<epoll_event> events(256);
    auto nextSweep = Clock::now() + kSweepEvery;
    for (;;) {
        const int count = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()),
                                       static_cast<int>(kSweepEvery.count()));
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
        }
        for (int i = 0; i < count; ++i) {
            const int fd = events[static_cast<std::size_t>(i)].data.fd;
            if (fd == wake_) {
                std::uint64_t drained = 0;
                (void)::read(wake_, &drained, sizeof drained);
                takeHandovers();
                continue;
            }
            auto it = connections_.find(fd);
            if (it != connections_.end()) onReadable(it->second);
        }
        const auto now = Clock::now();
        if (now >= nextSweep) {
            sweep(now);
            nextSweep = now + kSweepEvery;
        }
    }
    // Stopping: nothing more is handed over (adopt and serveOne check under the lock).
    std::vector<Handover> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(handovers_);
    }
    for (auto& handover : left)
        ::close(handover.fd);
    for (auto& [fd, connection] : connections_)
        ::close(fd);
    connections_.clear();
}

void ConnectionHub::takeHandovers() {
    std::vector<Handover> arrived;
    {
        std::lock_guard lock(mutex_);
        arrived.swap(handovers_);
    }
    const auto now = Clock::now();
    for (auto& handover : arrived) {
        Connection connection;
        connection.fd = handover.fd;
        connection.gathered = std::move(handover.rest);
        connection.served = handover.served;
        connection.lastByte = now;
        if (handover.served == 0) {
            const int flags = ::fcntl(handover.fd, F_GETFL);
            ::fcntl(handover.fd, F_SETFL, flags | O_NONBLOCK);
            // A new connection past the ceiling makes room by closing the least useful one.
            while (held() >= limits_.maxConnections && evictOne()) {
            }
        }
        watch(std::move(connection));
    }
}

void ConnectionHub::watch(Connection connection) {
    const int fd = connection.fd;
    if (!connection.gathered.empty()) {
        // Bytes of the next request came with the last one.
        connection.headStarted = true;
        connection.headStart = connection.lastByte;
    }
    auto [it, inserted] = connections_.emplace(fd, std::move(connection));
    if (!inserted) return; // cannot happen: a descriptor is watched once
    recount(it->second);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = fd;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
        close(fd);
        return;
    }
    if (!it->second.gathered.empty()) onReadable(it->second);
}

void ConnectionHub::onReadable(Connection& connection) {
    const int fd = connection.fd;
    char buffer[16 * 1024];
    bool closed = false, gotBytes = false;
    for (;;) {
        // A head is read up to its bound (scanHead refuses a head not whole within it); what
        // an answered connection still sends is read and dropped.
        const std::size_t bound = limits_.head.maxBytes;
        const std::size_t room = connection.draining ? sizeof buffer
                                 : connection.gathered.size() < bound
                                     ? std::min(sizeof buffer, bound - connection.gathered.size())
                                     : 0;
        if (room == 0) break;
        const ssize_t got = ::recv(fd, buffer, room, MSG_DONTWAIT);
        if (got > 0) {
            gotBytes = true;
            if (connection.draining) {
                connection.drained += static_cast<std::size_t>(got);
            } else if (roomForHead(connection, static_cast<std::size_t>(got))) {
                connection.gathered.append(buffer, static_cast<std::size_t>(got));
                // Once the head is whole, what follows is the body's, read by the worker within
                // the body budget: not gathered here beyond this piece.
                if (scanHead(connection.gathered, limits_.head) != HeadState::Incomplete) break;
            } else {
                return; // this head was the slowest: closed to keep the heads' bound
            }
            if (connection.drained > kLingerBytes) {
                closed = true;
                break;
            }
            if (static_cast<std::size_t>(got) < room) break;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        closed = true; // the client is done, or the connection failed
        break;
    }
    if (closed || connection.draining) {
        if (closed) close(fd);
        return;
    }
    if (gotBytes) {
        connection.lastByte = Clock::now();
        if (!connection.headStarted) {
            connection.headStarted = true;
            connection.headStart = connection.lastByte;
        }
    }
    switch (scanHead(connection.gathered, limits_.head)) {
    case HeadState::Complete:
        dispatch(fd);
        break;
    case HeadState::TooLarge:
        answerAndLinger(connection, closingReply(431, "Request Header Fields Too Large",
                                                 "ParamsError", "request header too large"));
        break;
    case HeadState::Malformed:
        answerAndLinger(connection,
                        closingReply(400, "Bad Request", "ParamsError", "malformed request head"));
        break;
    case HeadState::Incomplete:
        break;
    }
}

void ConnectionHub::answerAndLinger(Connection& connection, const std::string& reply) {
    sendBestEffort(connection.fd, reply);
    ::shutdown(connection.fd, SHUT_WR);
    connection.gathered = std::string();
    recount(connection);
    connection.draining = true;
    connection.drainEnd = Clock::now() + kLinger;
}

void ConnectionHub::dispatch(int fd) {
    auto it = connections_.find(fd);
    forget(it->second); // a head being served counts no more
    Connection connection = std::move(it->second);
    connections_.erase(it);
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    auto progress = std::make_shared<ReadProgress>();
    {
        std::lock_guard lock(mutex_);
        servingFds_.emplace(fd, progress);
        if (servingFds_.size() > limits_.maxWorkers)
            if (const auto reader = slowestReader()) endReader(reader->fd);
        // (When none can be ended yet, the sweep tries again.)
    }
    ++serving_;
    auto shared = std::make_shared<Connection>(std::move(connection));
    workers_->enqueue(
        [this, shared, progress] { serveOne(std::move(*shared), std::move(progress)); });
}

void ConnectionHub::serveOne(Connection connection, std::shared_ptr<ReadProgress> progress) {
    const int fd = connection.fd;
    const std::shared_ptr<const ReadProgress> watched = progress;
    const bool last = connection.served + 1 >= limits_.requestsPerConnection;
    std::string rest;
    bool again = false;
    {
        ConnectionStream stream(fd, std::move(connection.gathered), limits_.idleTimeout,
                                limits_.writeTimeout, std::move(progress), limits_.bodyPace);
        again = serve_(stream, last) && !last;
        rest = stream.takeUnread();
    }
    bool ended = false;
    {
        std::lock_guard lock(mutex_);
        servingFds_.erase(fd);
        ended = watched->ended;
        if (again && !ended && !stopping_) {
            handovers_.push_back({fd, std::move(rest), connection.served + 1});
            --serving_;
            const std::uint64_t one = 1;
            (void)::write(wake_, &one, sizeof one);
            return;
        }
    }
    ::close(fd);
    // ended_ before serving_, so that held() never sees more ended than served.
    if (ended) --ended_;
    --serving_;
}

void ConnectionHub::sweep(Clock::time_point now) {
    {
        // Requests still waiting for a worker: a reader that was too new to end when they
        // arrived may be old enough now.
        std::lock_guard lock(mutex_);
        std::size_t ending = 0;
        for (const auto& [fd, progress] : servingFds_)
            ending += progress->ended ? 1 : 0;
        for (std::size_t waiting = servingFds_.size() - std::min(servingFds_.size(), ending);
             waiting > limits_.maxWorkers; --waiting) {
            const auto reader = slowestReader();
            if (!reader) break;
            endReader(reader->fd);
        }
    }
    std::vector<int> silent, late, lingered;
    for (auto& [fd, connection] : connections_) {
        if (connection.draining) {
            if (now >= connection.drainEnd) lingered.push_back(fd);
        } else if (connection.headStarted && now - connection.headStart > limits_.head.deadline) {
            late.push_back(fd);
        } else if (now - connection.lastByte > limits_.idleTimeout) {
            silent.push_back(fd);
        }
    }
    for (int fd : lingered)
        close(fd);
    for (int fd : silent)
        close(fd);
    for (int fd : late)
        answerAndLinger(connections_.at(fd), closingReply(408, "Request Timeout", "ParamsError",
                                                          "request head not received in time"));
    trimAfterHeads();
    // Past the ceiling: connections came in faster than any could be let go (bodies that just
    // began are not ended), and at the descriptor limit no new one arrives to make room.
    while (held() > limits_.maxConnections && evictOne()) {
    }
}

bool ConnectionHub::evictOne() {
    // Least useful first: connections already answered, then the longest idle, then the head
    // arriving or the body being read slowest (fewest bytes a second since it began). A
    // connection that came or began its head within the grace is left alone: it may be a
    // normal client whose bytes are on their way.
    const auto now = Clock::now();
    using Rank = std::pair<int, double>;
    auto rank = [&](const Connection& c) -> std::optional<Rank> {
        if (c.draining) return Rank{0, 0};
        const auto since = now - (c.headStarted ? c.headStart : c.lastByte);
        if (since < kGrace) return std::nullopt;
        const double seconds = std::chrono::duration<double>(since).count();
        if (!c.headStarted) return Rank{1, -seconds};
        return Rank{2, static_cast<double>(c.gathered.size()) / seconds};
    };
    int victim = -1;
    std::optional<Rank> lowest;
    for (const auto& [fd, connection] : connections_) {
        const auto r = rank(connection);
        if (r && (!lowest || *r < *lowest)) {
            victim = fd;
            lowest = r;
        }
    }
    {
        std::lock_guard lock(mutex_);
        const auto reader = slowestReader();
        if (reader && (!lowest || Rank{2, reader->bytesPerSecond} < *lowest)) {
            endReader(reader->fd);
            return true;
        }
    }
    if (victim < 0) return false;
    close(victim);
    return true;
}

std::optional<ConnectionHub::Reader> ConnectionHub::slowestReader() const {
    // Only readers that have been at it a while and wait for bytes now: a request being
    // answered, or one that just began, is never cut off.
    const auto now = Clock::now();
    std::optional<Reader> slowest;
    for (const auto& [fd, progress] : servingFds_) {
        const auto elapsed = now - progress->start;
        if (progress->ended || !progress->waiting || elapsed < kGrace) continue;
        const double rate = static_cast<double>(progress->bytes.load()) /
                            std::chrono::duration<double>(elapsed).count();
        if (!slowest || rate < slowest->bytesPerSecond) slowest = Reader{fd, rate};
    }
    return slowest;
}

void ConnectionHub::endReader(int fd) {
    // Its read fails at once; the worker answers nothing and lets the connection go.
    servingFds_.at(fd)->ended = true;
    ++ended_;
    ::shutdown(fd, SHUT_RDWR);
}

void ConnectionHub::close(int fd) {
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    if (auto it = connections_.find(fd); it != connections_.end()) {
        forget(it->second);
        connections_.erase(it);
    }
    ::close(fd);
}

void ConnectionHub::recount(Connection& connection) {
    // What the buffer takes from the allocator: short texts live inside the string.
    const std::size_t room = connection.gathered.capacity();
    const std::size_t now = room > 15 ? room + 1 : 0;
    const std::size_t total = headBytes_.load() - connection.counted + now;
    connection.counted = now;
    headBytes_.store(total);
    if (total > headHighest_.load()) headHighest_.store(total);
    headPeakSinceTrim_ = std::max(headPeakSinceTrim_, total);
}

void ConnectionHub::forget(Connection& connection) {
    headBytes_.store(headBytes_.load() - connection.counted);
    connection.counted = 0;
}

bool ConnectionHub::roomForHead(Connection& connection, std::size_t more) {
    std::string& gathered = connection.gathered;
    const std::size_t needed = gathered.size() + more;
    if (needed <= gathered.capacity()) return true;
    // Grown as a string grows (doubling), never past the head's own bound.
    const std::size_t room =
        std::max(needed, std::min(gathered.capacity() * 2, limits_.head.maxBytes));
    const std::size_t growth = room + 1 - connection.counted;
    const auto now = Clock::now();
    while (headBytes_.load() + growth > limits_.maxHeadBytesInFlight) {
        const int victim = slowestHead(now);
        if (victim < 0 || victim == connection.fd) {
            close(connection.fd);
            return false;
        }
        close(victim);
    }
    gathered.reserve(room);
    recount(connection);
    return true;
}

int ConnectionHub::slowestHead(Clock::time_point now) const {
    int slowest = -1;
    double lowest = 0;
    for (const auto& [fd, c] : connections_) {
        if (c.draining || !c.headStarted || c.gathered.empty()) continue;
        // A head that began just now counts as a millisecond old, not as infinitely fast.
        const double seconds =
            std::max(0.001, std::chrono::duration<double>(now - c.headStart).count());
        const double rate = static_cast<double>(c.gathered.size()) / seconds;
        if (slowest < 0 || rate < lowest) {
            slowest = fd;
            lowest = rate;
        }
    }
    return slowest;
}

void ConnectionHub::trimAfterHeads() {
    // glibc keeps freed blocks below its mapping threshold in the thread's arena until asked:
    // once the heads hold a quarter of a large peak, the rest goes back.
    const std::size_t now = headBytes_.load();
    if (headPeakSinceTrim_ < kTrimAfter || now > headPeakSinceTrim_ / 4) return;
    ::malloc_trim(0);
    headPeakSinceTrim_ = now;
}

} // namespace qx::server
