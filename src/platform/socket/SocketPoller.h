#pragma once
#include "platform/dispatch/Queue.h"

#include <cstdint>
#include <functional>

namespace qx {

// A process-wide thread waiting on epoll for socket readiness. A readiness event's handler runs
// as a block of the watcher's queue: right on the poller thread when that queue is an idle
// serial queue (no thread switch per event), posted to the queue otherwise. The fd stays
// disarmed (one-shot) until the owner arms it again from its queue. Handlers should not block:
// when one waits inside dispatch, another poller thread takes over the other sockets.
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
    void startThread();
    void run();
    struct State;
    State* state_;
};

} // namespace qx
