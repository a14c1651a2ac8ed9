/*
 * Runs one acceptor thread and one worker thread per accepted connection. Each worker reads a
 * request head from its socket and hands it to the script, whose sends and pauses watch a common
 * stop flag. The mutex guards the lists of open sockets and workers, while the flag and the
 * counters are atomics. Stopping keeps a fixed order: flag and sockets first, then sleeping
 * pauses, the acceptor, and last the workers.
 */
#include "HostileServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace qx::test {

std::string HostileServer::Connection::target() const {
    auto first = head_.find(' ');
    if (first == std::string::npos) return {};
    auto second = head_.find(' ', first + 1);
    // For "GET /a?b=c HTTP/1.1" the spaces stand at 3 and 10, so 10 - 3 - 1 = 6 characters are
    // taken from index 4. With no second space, the rest of the head is returned.
    return head_.substr(first + 1,
                        second == std::string::npos ? std::string::npos : second - first - 1);
}

bool HostileServer::Connection::write(std::string_view bytes) {
    while (!bytes.empty()) {
        if (server_.stopping()) return false;
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // could end the whole test process. A short send is normal, and the loop goes on with the
        // remainder.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        server_.written_ += static_cast<std::uint64_t>(n);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool HostileServer::Connection::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(server_.mutex_);
    // The predicate is tested before the first wait, so a pause begun after the stop answers false
    // at once.
    return !server_.stopped_.wait_for(lock, duration, [this] { return server_.stopping(); });
}

HostileServer::HostileServer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket");
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0)
        throw std::runtime_error("bind/listen");
    // Port 0 let the kernel pick a free port, so the real number has to be read back before url()
    // can name it.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

HostileServer::~HostileServer() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex because acceptLoop() tests it under the same lock: a new connection
        // is either listed already and shut down here, or closed by the acceptor. A pause cannot
        // miss the wake-up either.
        stopping_ = true;
        // Wakes blocked sends and reads; the descriptors are closed by their workers.
        for (int fd : connections_)
            ::shutdown(fd, SHUT_RDWR);
    }
    stopped_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listener_);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // The threads are moved out and joined without the lock, since each worker takes the mutex
        // at the end of serve() and would otherwise deadlock with this join.
        workers.swap(workers_);
    }
    for (auto& worker : workers)
        worker.join();
}

std::string HostileServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HostileServer::acceptLoop() {
    while (!stopping_) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return; // the listener was shut down
        }
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        connections_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void HostileServer::serve(int fd) {
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    Connection connection(*this, fd);
    // The request head, byte by byte up to the empty line: the scripts answer one request.
    std::string head;
    char c;
    while (!stopping_ && head.size() < 64 * 1024 &&
           (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0)) {
        ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        head.push_back(c);
    }
    if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) {
        connection.head_ = head.substr(0, head.size() - 4);
        script_(connection);
    }
    // Also counts a connection that ended before its head was complete, for which no script ran.
    ++ended_;
    // Removing the descriptor and closing it under one lock keeps the destructor from shutting
    // down a number that the system has already given to another file.
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end(); ++it)
        if (*it == fd) {
            connections_.erase(it);
            break;
        }
    ::close(fd);
}

} // namespace qx::test
