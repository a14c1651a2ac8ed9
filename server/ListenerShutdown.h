#pragma once
#include <httplib.h>
#include <sys/socket.h>

#include "ListenerBind.h"

#include <atomic>

// Ends a server's accept loop whether or not its listening thread has started yet. The HTTP
// library's own stop() does nothing until the loop runs, so a stop right after start left the
// thread waiting in accept() for ever and the stop waiting for the thread. Shutting the
// listening socket down ends the loop in both cases; the loop then closes the socket itself.
class ListenerShutdown {
public:
    // Call before binding: sets the listening socket's options and remembers the socket when
    // the server creates it.
    void attach(httplib::Server& server) {
        server.set_socket_options([this](socket_t socket) {
            setListenerSocketOptions(socket);
            fd_ = socket;
        });
    }
    // Lets more connections wait to be accepted than the HTTP library's own short queue, so a
    // burst of clients is not made to retry (a second or more each). Call after binding.
    void widenBacklog(int backlog) {
        int fd = fd_.load();
        if (fd >= 0) ::listen(fd, backlog);
    }
    // Once only: the socket number may be reused after the loop has closed it.
    void shutdown() {
        int fd = fd_.exchange(-1);
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }

private:
    std::atomic<int> fd_{-1};
};
