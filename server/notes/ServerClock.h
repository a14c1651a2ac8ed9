#pragma once
// The notes server's own clock in microseconds since 1970. Tests replace its source; every
// time stamp, expiry and signature window of the server reads it.
#include <cstdint>
#include <functional>
#include <mutex>

namespace qx::server {

class ServerClock {
public:
    std::int64_t nowMicroseconds() const;
    std::int64_t nowSeconds() const { return nowMicroseconds() / 1'000'000; }
    // nullptr restores the real time.
    void setSource(std::function<std::int64_t()> source);

private:
    mutable std::mutex mutex_;
    std::function<std::int64_t()> source_;
};

} // namespace qx::server
