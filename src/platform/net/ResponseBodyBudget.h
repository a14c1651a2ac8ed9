#pragma once
#include <atomic>
#include <cstddef>
#include <memory>

namespace qx {

// Memory for response bodies held in flight, shared by every session that names it in its
// configuration: a data or upload task's body bytes count against it from their arrival
// until the task's completion has been delivered, and a task whose next bytes do not fit
// ends with NSURLErrorDataLengthExceedsMaximum. Several replies at once thus share one bound
// instead of each having its own. Downloads (to files) do not count. Thread-safe.
class ResponseBodyBudget {
public:
    explicit ResponseBodyBudget(std::size_t capacity) : capacity_(capacity) {}

    // The one budget of the process (256 MiB).
    static const std::shared_ptr<ResponseBodyBudget>& shared();
    static constexpr std::size_t kSharedCapacity = 256u * 1024u * 1024u;

    // Counts n bytes; false (and nothing counted) when they would pass the capacity.
    bool take(std::size_t n);
    void give(std::size_t n);

    std::size_t capacity() const { return capacity_; }
    std::size_t inUse() const { return inUse_.load(); }
    std::size_t peak() const { return peak_.load(); }

private:
    const std::size_t capacity_;
    std::atomic<std::size_t> inUse_{0}, peak_{0};
};

} // namespace qx
