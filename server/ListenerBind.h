#pragma once
#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

// How both servers take their listening port, and what they say when they cannot.

// Options of a listening socket: SO_REUSEADDR, so a port whose earlier connections are only
// waiting out TIME_WAIT is taken again at once. Not SO_REUSEPORT (the HTTP library's default):
// that option does not take such a port from a program that did not set it too, and it lets a
// second live server of the same user share the port instead of being refused.
inline void setListenerSocketOptions(socket_t socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

inline constexpr std::string_view kCannotListen = "cannot listen on ";

// Binds `server` to host:port (port 0: any free one) and returns the port it listens on, or -1
// with `error` naming the address and the system's reason.
inline int bindListener(httplib::Server& server, const std::string& host, int port,
                        std::string& error) {
    errno = 0;
    const int bound =
        port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
    if (bound > 0) return bound;
    // The library closes the failed socket and frees its address list, neither of which
    // changes errno once it succeeds: errno is still the bind's or listen's.
    const int reason = errno;
    error = std::string(kCannotListen) + host + ":" + std::to_string(port) + ": " +
            (reason != 0 ? std::generic_category().message(reason) : "reason unknown");
    return -1;
}

// A start's error as an executable prints it: a port that cannot be taken names the option
// that picks another one.
inline std::string withPortAdvice(const std::string& error, std::string_view option) {
    if (error.rfind(kCannotListen, 0) != 0) return error;
    return error + " (" + std::string(option) + " N picks another port, " + std::string(option) +
           " 0 any free one)";
}
