#pragma once
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Group.h"

#include <cstdint>
#include <memory>
#include <mutex>

// One blocking call of a session. The session registers it on its queue in the same block
// that sends the request, so no acknowledgement can come before it is known, and finishes it
// from that queue (acknowledgement, close, error). A timer on the process clock finishes it
// with NO when its time is up. The caller's thread waits: on the main thread by running the
// main loop (the session may live on the main queue), elsewhere on a semaphore.
class MQTTSynchronWait : public std::enable_shared_from_this<MQTTSynchronWait> {
public:
    enum class Kind { Connect, Subscribe, Unsubscribe, Publish, Disconnect };

    static std::shared_ptr<MQTTSynchronWait> create(Kind kind);

    const Kind kind;
    // The packet identifier waited for; set and read on the session's queue only.
    std::uint16_t mid = 0;

    // Records the result; only the first call counts. Any thread.
    void finish(bool success);
    bool finished() const;
    // Finishes with NO after timeout seconds on the process clock (0: no limit).
    void finishAfter(double timeout);
    // Blocks the calling thread until finished; answers the result.
    bool wait();

private:
    explicit MQTTSynchronWait(Kind kind);

    mutable std::mutex mutex_;
    bool finished_ = false;
    bool success_ = false;
    bool mainThreadWaits_ = false;
    qx::dispatch::Semaphore done_;
};
