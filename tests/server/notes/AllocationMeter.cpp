/*
 * Replaces the program's plain operator new and delete so that two atomic counters follow the
 * bytes held and their peak. Allocations go through counted() and frees through released(); a test
 * calls mark(), runs its work and then reads peak(). The counters are shared by all threads.
 */
#include "AllocationMeter.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {

std::atomic<std::size_t> heldBytes{0};
std::atomic<std::size_t> peakBytes{0};

void* counted(std::size_t size) {
    // malloc(0) may return null, which operator new would take for a failure, so one byte is asked
    // for.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) return nullptr;
    // fetch_add returns the old total, so the size is added again. released() subtracts the same
    // usable size, which keeps the total balanced.
    const std::size_t now = heldBytes.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = peakBytes.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once this thread's total is stored or
    // another thread's is at least as high.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void released(void* p) {
    if (!p) return;
    heldBytes.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

} // namespace

namespace qx::server::test {

std::size_t AllocationMeter::held() {
    return heldBytes.load();
}

void AllocationMeter::mark() {
    peakBytes.store(heldBytes.load());
}

std::size_t AllocationMeter::peak() {
    return peakBytes.load();
}

} // namespace qx::server::test

// Every plain allocation of the program goes through the meter.
void* operator new(std::size_t size) {
    if (void* p = counted(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = counted(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return counted(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted(size);
}
void operator delete(void* p) noexcept {
    released(p);
}
void operator delete[](void* p) noexcept {
    released(p);
}
void operator delete(void* p, std::size_t) noexcept {
    released(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    released(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    released(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    released(p);
}
