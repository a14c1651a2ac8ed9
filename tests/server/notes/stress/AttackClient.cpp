/*
 * Opens raw loopback TCP connections that send exactly the bytes given, so a test can leave a
 * request unfinished or malformed. The descriptor is a connection's only state: -1 means closed,
 * and the methods check for it before using the socket. The free functions read a process's memory
 * from /proc and raise the descriptor limit.
 */
#include "AttackClient.h"

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace qx::server::test {

AttackConnection::AttackConnection(int port, std::chrono::seconds bound) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    timeval limit{static_cast<time_t>(bound.count()), 0};
    // Set before connecting, because on Linux the send timeout bounds connect as well.
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) close();
}

AttackConnection::~AttackConnection() {
    close();
}

void AttackConnection::close() {
    // Reset rather than close: thousands of attack connections left in TIME-WAIT would slow
    // every later connect on the machine.
    linger reset{1, 0};
    if (fd_ >= 0) setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    if (fd_ >= 0) ::close(fd_);
    // With -1 stored, a second close, such as the destructor's, does nothing.
    fd_ = -1;
}

bool AttackConnection::sendAll(const std::string& bytes) {
    std::size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
        // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to
        // a closed connection into an error instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return fd_ >= 0;
}

std::string AttackConnection::readAll() {
    std::string out;
    char buffer[4096];
    for (ssize_t n; fd_ >= 0 && (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

bool AttackConnection::closedByServer() const {
    if (fd_ < 0) return true;
    pollfd entry{fd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&entry, 1, 0) <= 0) return false;
    char byte;
    // Unread data does not hide a close, since POLLRDHUP reports it. The peek leaves its byte for
    // readAll.
    return (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 ||
           ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

namespace {
long statusKiB(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // For "VmRSS:   5120 kB", stol skips the blanks and stops at the unit, giving 5120.
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return -1;
}
} // namespace

long residentKiB(pid_t pid) {
    return statusKiB(pid, "VmRSS:");
}

long peakResidentKiB(pid_t pid) {
    return statusKiB(pid, "VmHWM:");
}

bool raiseDescriptorLimit(long wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur != RLIM_INFINITY && static_cast<long>(limit.rlim_cur) >= wanted) return true;
    // With soft 1024 and hard 4096, wanting 2048 raises the soft limit; wanting 8192 fails and
    // changes nothing.
    if (limit.rlim_max != RLIM_INFINITY && static_cast<long>(limit.rlim_max) < wanted) return false;
    limit.rlim_cur = static_cast<rlim_t>(wanted);
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

} // namespace qx::server::test
