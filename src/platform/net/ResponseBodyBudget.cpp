/*
 * Counts bytes in flight with lock-free atomics, so take() must succeed before its bytes are held,
 * and give() must later return the same number.
 */
#include "platform/net/ResponseBodyBudget.h"

namespace qx {

const std::shared_ptr<ResponseBodyBudget>& ResponseBodyBudget::shared() {
    static const auto* budget = new std::shared_ptr<ResponseBodyBudget>(
        std::make_shared<ResponseBodyBudget>(kSharedCapacity));
    return *budget;
}

bool ResponseBodyBudget::take(std::size_t n) {
    std::size_t used = inUse_.load();
    do {
        // Subtracting from the capacity keeps the sum from overflowing: with capacity 100 and 70
        // in use, 40 is refused because 70 > 60.
        if (n > capacity_ || used > capacity_ - n) return false;
    } while (!inUse_.compare_exchange_weak(used, used + n));
    std::size_t peak = peak_.load();
    // A failed exchange reloads peak, so the loop ends once another thread has recorded a total at
    // least as high.
    while (used + n > peak && !peak_.compare_exchange_weak(peak, used + n)) {
    }
    return true;
}

void ResponseBodyBudget::give(std::size_t n) {
    inUse_ -= n;
}

} // namespace qx
