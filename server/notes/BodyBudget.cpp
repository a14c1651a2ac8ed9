#include "BodyBudget.h"

#include <algorithm>
#include <malloc.h>

namespace qx::server {

bool BodyBudget::fits(std::size_t bytes, std::size_t shareTotal) const {
    const std::size_t ceiling =
        std::max(bytes, shareTotal) <= kSmallShare ? limit_ : limit_ - headroom_;
    return inFlight_ <= ceiling && bytes <= ceiling - inFlight_;
}

void BodyBudget::took(std::size_t bytes) {
    inFlight_ += bytes;
    peak_ = std::max(peak_, inFlight_);
    highest_ = std::max(highest_, inFlight_);
}

bool BodyBudget::take(std::size_t bytes, std::size_t shareTotal) {
    std::lock_guard lock(mutex_);
    if (!fits(bytes, shareTotal)) return false;
    took(bytes);
    return true;
}

bool BodyBudget::takeWaiting(std::size_t bytes, std::chrono::milliseconds timeout,
                             std::size_t shareTotal) {
    std::unique_lock lock(mutex_);
    if (!givenBack_.wait_for(lock, timeout, [&] { return fits(bytes, shareTotal); })) return false;
    took(bytes);
    return true;
}

void BodyBudget::give(std::size_t bytes) {
    bool trim = false;
    {
        std::lock_guard lock(mutex_);
        const std::size_t given = std::min(bytes, inFlight_);
        inFlight_ -= given;
        givenSinceTrim_ += given;
        // Not only when empty: a steady flood keeps bodies in flight, and its peak would stay.
        // Nor only when it drains: a flood that keeps the budget full frees a budget's worth
        // again and again, and what the allocator kept of it would pile up.
        const auto now = std::chrono::steady_clock::now();
        if ((peak_ >= kTrimAfter && inFlight_ <= peak_ / 4) ||
            (givenSinceTrim_ >= std::max(limit_, kTrimAfter) && now - lastTrim_ >= kTrimEvery)) {
            peak_ = inFlight_;
            givenSinceTrim_ = 0;
            lastTrim_ = now;
            trim = true;
        }
    }
    givenBack_.notify_all();
    // The buffers given back are freed by now (a share ends after what it counts); glibc keeps
    // freed blocks below its mapping threshold in per-thread arenas until asked.
    if (trim) ::malloc_trim(0);
}

void BodyBudget::keepLargeBuffersMapped() {
    static std::once_flag once;
    std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, 128 * 1024); });
}

std::size_t BodyBudget::inFlight() const {
    std::lock_guard lock(mutex_);
    return inFlight_;
}

std::size_t BodyBudget::highest() const {
    std::lock_guard lock(mutex_);
    return highest_;
}

bool BodyBudget::Share::resize(std::size_t bytes) {
    if (!budget_) return true;
    if (bytes < held_)
        budget_->give(held_ - bytes);
    else if (bytes > held_ && !budget_->take(bytes - held_, bytes))
        return false;
    held_ = bytes;
    return true;
}

bool makeRoomWithin(std::string& text, std::size_t more, std::size_t cap, BodyBudget::Share& share,
                    std::size_t besides) {
    const std::size_t needed = text.size() + more;
    if (needed <= text.capacity()) return share.resize(text.capacity() + besides);
    const std::size_t grown = std::max(needed, std::min(text.capacity() * 2, cap));
    if (!share.resize(text.capacity() + grown + besides)) return false;
    text.reserve(grown);
    share.resize(text.capacity() + besides);
    return true;
}

bool BodyBudget::Share::resizeWaiting(std::size_t bytes, std::chrono::milliseconds timeout) {
    if (!budget_ || bytes <= held_) return resize(bytes);
    if (!budget_->takeWaiting(bytes - held_, timeout, bytes)) return false;
    held_ = bytes;
    return true;
}

} // namespace qx::server
