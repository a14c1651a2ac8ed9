#pragma once
#include "platform/dispatch/Queue.h"

#include <cstdint>
#include <functional>

namespace qx {

// One process-wide thread waiting on epoll for socket readiness. A readiness event is not
// handled on the poller thread: the watcher's handler is posted to its queue, and the fd stays
// disarmed (one-shot) until the owner arms it again from there.
class SocketPoller {
public:
    using Handler = std::function<void(std::uint32_t events)>;
    static SocketPoller& shared();

    // Registers fd (disarmed); answers a token for arm/remove.
    std::uint64_t add(int fd, dispatch::QueuePtr queue, Handler handler);
    // Arms fd for one readiness event of the given kinds.
    void arm(std::uint64_t token, bool read, bool write);
    // Forgets fd; events already posted find no handler.
    void remove(std::uint64_t token);

private:
    SocketPoller();
    void run();
    struct State;
    State* state_;
};

} // namespace qx
