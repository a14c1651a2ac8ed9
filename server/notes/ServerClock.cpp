/*
 * Tells the time from a replaceable source, or from the system clock when none is set.
 */
#include "ServerClock.h"

#include <chrono>

namespace qx::server {

std::int64_t ServerClock::nowMicroseconds() const {
    std::function<std::int64_t()> source;
    {
        // Only the copy is made under the lock, so a source may itself call setSource.
        std::lock_guard lock(mutex_);
        source = source_;
    }
    if (source) return source();
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void ServerClock::setSource(std::function<std::int64_t()> source) {
    std::lock_guard lock(mutex_);
    source_ = std::move(source);
}

} // namespace qx::server
