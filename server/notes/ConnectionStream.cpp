/*
 * Moves one request's bytes between the socket and the HTTP layer. A read takes the gathered bytes
 * first, then the socket, and passes what it got through the chunk framing once that is set;
 * waiting for the socket is bounded by silence and by the body's pace. A failed read latches
 * failed_, after which reads answer -1 and the connection is not offered for another request.
 * Streams on one thread form a stack through previous_, so they must be destroyed on the thread
 * that built them, newest first.
 */
#include "ConnectionStream.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace qx::server {

namespace {

thread_local ConnectionStream* currentStream = nullptr;

// An address of another family leaves port as it was and ip empty. INET6_ADDRSTRLEN is the longer
// of the two text lengths, so one buffer serves both.
void addressOf(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

} // namespace

// previous_ is initialised before the body replaces currentStream, so it holds the outer stream.
// The pace clock starts here, after pace_ is set, because paceNow reads pace_.now.
ConnectionStream::ConnectionStream(int fd, std::string gathered,
                                   std::chrono::milliseconds readTimeout,
                                   std::chrono::milliseconds writeTimeout,
                                   std::shared_ptr<ReadProgress> progress, BodyPace pace)
    : fd_(fd), gathered_(std::move(gathered)), readTimeout_(readTimeout),
      writeTimeout_(writeTimeout), progress_(std::move(progress)), pace_(std::move(pace)),
      previous_(currentStream) {
    paceStart_ = paceNow();
    currentStream = this;
}

std::int64_t ConnectionStream::paceNow() const {
    if (pace_.now) return pace_.now();
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// With 1000 bytes a second and a grace of 10 s, 14 s after the start since is 4,000,000 and owed
// is 4000: 3999 bytes are behind, 4000 are not.
bool ConnectionStream::behindPace() const {
    if (pace_.minBytesPerSecond == 0) return false;
    const std::int64_t graceEnd =
        paceStart_ + std::chrono::duration_cast<std::chrono::microseconds>(pace_.grace).count();
    const std::int64_t since = paceNow() - graceEnd;
    if (since <= 0) return false;
    const double owed =
        static_cast<double>(pace_.minBytesPerSecond) * 1e-6 * static_cast<double>(since);
    return static_cast<double>(bytesAfterGrace_) < owed;
}

bool ConnectionStream::waitForBytes() const {
    // In short slices, so that a body falling behind its pace is cut soon after, even while
    // it sends nothing; silence alone ends the wait at the read timeout.
    constexpr auto kSlice = std::chrono::milliseconds(250);
    // A read timeout of 2000 ms makes up to eight slices. The pace is checked only after an empty
    // slice, so bytes that arrive win over a body that is late.
    auto left = readTimeout_;
    while (left.count() > 0) {
        const auto slice = std::min(left, kSlice);
        if (waitFor(POLLIN, slice)) return true;
        if (behindPace()) return false;
        left -= slice;
    }
    return false;
}

ConnectionStream::~ConnectionStream() {
    currentStream = previous_;
}

ConnectionStream* ConnectionStream::current() {
    return currentStream;
}

bool ConnectionStream::waitFor(short events, std::chrono::milliseconds timeout) const {
    pollfd entry{fd_, events, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
        if (ready < 0 && errno == EINTR) continue;
        // Errors and hang-ups count as ready too: the recv or send that follows reports them.
        return ready > 0;
    }
}

bool ConnectionStream::is_readable() const {
    return gatheredRead_ < gathered_.size() || (!behindPace() && waitForBytes());
}

bool ConnectionStream::is_writable() const {
    return waitFor(POLLOUT, writeTimeout_);
}

// Zero means the end of the connection to the caller, so a piece the framing leaves empty must not
// be returned as such; the loop reads another.
ssize_t ConnectionStream::read(char* ptr, size_t size) {
    for (;;) {
        const ssize_t got = readRaw(ptr, size);
        if (got <= 0 || !framing_) return got;
        const auto kept = framing_->feed(ptr, static_cast<std::size_t>(got));
        if (!kept) {
            failed_ = true;
            return -1;
        }
        // Only trailer fields, which the layer does not see: read on.
        if (*kept > 0) return static_cast<ssize_t>(*kept);
    }
}

ssize_t ConnectionStream::readRaw(char* ptr, size_t size) {
    if (failed_) return -1;
    if (gatheredRead_ < gathered_.size()) {
        // May give less than asked: with 10 gathered bytes left and a size of 64 it returns 10 and
        // leaves the socket for the next call. These bytes count neither as progress nor towards
        // the pace.
        const std::size_t got = std::min(size, gathered_.size() - gatheredRead_);
        std::memcpy(ptr, gathered_.data() + gatheredRead_, got);
        gatheredRead_ += got;
        return static_cast<ssize_t>(got);
    }
    for (;;) {
        // Tried before polling, so bytes already here cost no wait. A 0 from an orderly close is
        // passed on without setting failed_.
        const ssize_t got = ::recv(fd_, ptr, size, MSG_DONTWAIT);
        if (got >= 0) {
            if (progress_ && got > 0) progress_->bytes += static_cast<std::size_t>(got);
            // Judged by when the bytes are read: with a grace of 10 s, a megabyte read at 9 s adds
            // nothing here.
            if (got > 0 &&
                paceNow() - paceStart_ >=
                    std::chrono::duration_cast<std::chrono::microseconds>(pace_.grace).count())
                bytesAfterGrace_ += static_cast<std::size_t>(got);
            return got;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        // Only a body waited for is judged by its pace: bytes already here are never late.
        if (behindPace()) break;
        // Set only around the wait, so the hub can tell a request short of bytes from one whose
        // handler is busy.
        if (progress_) progress_->waiting = true;
        const bool ready = waitForBytes();
        if (progress_) progress_->waiting = false;
        if (!ready) break;
    }
    failed_ = true;
    return -1;
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE,
        // which ends the process by default.
        const ssize_t sent = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        // The write timeout bounds one stall, not the whole answer: it starts afresh after bytes
        // go out.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            waitFor(POLLOUT, writeTimeout_))
            continue;
        return -1;
    }
    return static_cast<ssize_t>(done);
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        addressOf(address, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        addressOf(address, ip, port);
}

// Has to be set before the body is read, since bytes already returned by read are not checked
// afterwards.
void ConnectionStream::followChunkedBody(std::size_t maxLineBytes) {
    framing_.emplace(maxLineBytes);
}

// Leaves the buffer empty, so a second call returns nothing. Bytes still in the socket are not
// part of the result.
std::string ConnectionStream::takeUnread() {
    std::string rest = gathered_.substr(std::min(gatheredRead_, gathered_.size()));
    gathered_.clear();
    gatheredRead_ = 0;
    return rest;
}

} // namespace qx::server
