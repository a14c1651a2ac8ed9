#include "BodyBudget.h"

#include <malloc.h>

namespace qx::server {

bool BodyBudget::take(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    if (bytes > limit_ - inFlight_) return false;
    inFlight_ += bytes;
    peak_ = std::max(peak_, inFlight_);
    highest_ = std::max(highest_, inFlight_);
    return true;
}

bool BodyBudget::takeWaiting(std::size_t bytes, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!givenBack_.wait_for(lock, timeout, [&] { return bytes <= limit_ - inFlight_; }))
        return false;
    inFlight_ += bytes;
    peak_ = std::max(peak_, inFlight_);
    highest_ = std::max(highest_, inFlight_);
    return true;
}

void BodyBudget::give(std::size_t bytes) {
    bool trim = false;
    {
        std::lock_guard lock(mutex_);
        inFlight_ -= std::min(bytes, inFlight_);
        // Not only when empty: a steady flood keeps bodies in flight, and its peak would stay.
        if (peak_ >= kTrimAfter && inFlight_ <= peak_ / 4) {
            peak_ = inFlight_;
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
    else if (bytes > held_ && !budget_->take(bytes - held_))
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
    if (!budget_->takeWaiting(bytes - held_, timeout)) return false;
    held_ = bytes;
    return true;
}

} // namespace qx::server
