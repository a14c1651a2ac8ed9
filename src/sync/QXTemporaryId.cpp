#include "sync/QXTemporaryId.h"

#include "model/QXDate.h"
#include "platform/foundation/Value.h"

#include <algorithm>
#include <atomic>

namespace {
std::atomic<std::int64_t> lastGiven{0};

// Claims the first value above both the clock and every value given before.
std::int64_t claim(std::int64_t atLeast) {
    std::int64_t last = lastGiven.load();
    for (;;) {
        const std::int64_t candidate = std::max(atLeast, last + 1);
        if (lastGiven.compare_exchange_weak(last, candidate)) return candidate;
    }
}
std::string text(std::int64_t value) {
    return qx::Number::int64(value).stringValue();
}
} // namespace

std::string QXTemporaryId::next(const IsUsed& isUsed) {
    std::int64_t value = claim(QXDate::nowMicrosecondsTimeInterval());
    // A used id moves the floor past it; the table holds finitely many rows, so this ends.
    while (isUsed && isUsed(text(value)))
        value = claim(value + 1);
    return text(value);
}
