// The injected faults that act on the connection or on the reply's body.
#include "StoreFaults.h"

#include "StoreText.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qx::server {

namespace {

int portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}

// Shuts connections down without an answer: finds their sockets among the process's
// descriptors by local port (and peer port, when given). The peer sees the stream end.
void shutDownConnections(int localPort, int peerPort) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        auto fd = text::parseInt(entry->d_name);
        if (!fd) continue;
        sockaddr_storage local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        int socket = static_cast<int>(*fd);
        if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localSize) ||
            getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerSize))
            continue;
        if (portOf(local) == localPort && (peerPort < 0 || portOf(peer) == peerPort))
            ::shutdown(socket, SHUT_RDWR);
    }
    closedir(dir);
}

// A reply body held as a string becomes a provider over it, so faults can wrap it.
void ensureProvider(httplib::Response& res) {
    if (!res.content_provider_) {
        auto body = std::make_shared<std::string>(std::move(res.body));
        res.body.clear();
        std::string type = res.get_header_value("Content-Type");
        res.set_content_provider(
            body->size(), type,
            [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                sink.write(body->data() + offset, length);
                return true;
            });
    }
}

} // namespace

void closeConnection(int localPort, int peerPort) {
    shutDownConnections(localPort, peerPort);
}

void closeAllConnections(int localPort) {
    shutDownConnections(localPort, -1);
}

void cutReplyBody(httplib::Response& res, std::uint64_t cutAfter) {
    ensureProvider(res);
    auto inner = res.content_provider_;
    res.content_provider_ = [inner, cutAfter](std::size_t offset, std::size_t length,
                                              httplib::DataSink& sink) {
        if (offset >= cutAfter) return false;
        std::size_t allowed = static_cast<std::size_t>(cutAfter - offset);
        if (length <= allowed) return inner(offset, length, sink);
        inner(offset, allowed, sink);
        return false; // ends the connection mid-body
    };
}

void closeAfterReply(httplib::Response& res, int localPort, int peerPort) {
    ensureProvider(res);
    auto inner = res.content_provider_;
    const std::size_t total = res.content_length_;
    res.content_provider_ = [inner, total, localPort, peerPort](
                                std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        const bool sent = inner(offset, length, sink);
        // The answer is in the socket's buffer: the connection ends after it.
        if (!sent || offset + length >= total) closeConnection(localPort, peerPort);
        return sent;
    };
}

void stallReplyBody(httplib::Response& res, std::uint64_t stallAfter, std::function<void()> hold) {
    ensureProvider(res);
    auto inner = res.content_provider_;
    auto held = std::make_shared<bool>(false);
    res.content_provider_ = [inner, stallAfter, hold, held](std::size_t offset, std::size_t length,
                                                            httplib::DataSink& sink) {
        if (offset < stallAfter) {
            std::size_t allowed = static_cast<std::size_t>(stallAfter - offset);
            return inner(offset, std::min(length, allowed), sink);
        }
        if (!*held) {
            *held = true;
            hold();
        }
        return inner(offset, length, sink);
    };
}

} // namespace qx::server
