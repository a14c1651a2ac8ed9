#include "BodyBudget.h"

#include <algorithm>
#include <malloc.h>

namespace qx::server {

bool BodyBudget::fits(std::size_t bytes, std::size_t shareTotal, bool awaiting) const {
    const std::size_t ceiling =
        std::max(bytes, shareTotal) <= kSmallShare ? limit_ : limit_ - headroom_;
    const std::size_t counted = inFlight_ + (awaiting ? awaiting_ : 0);
    return counted <= ceiling && bytes <= ceiling - counted;
}

void BodyBudget::took(std::size_t bytes) {
    inFlight_ += bytes;
    peak_ = std::max(peak_, inFlight_);
    highest_ = std::max(highest_, inFlight_);
}

bool BodyBudget::handBackDue(std::size_t bytes, std::size_t shareTotal) const {
    if (handingBack_ || awaiting_ == 0) return false;
    // A take that fits once what waits is handed back: hand it back rather than refuse.
    if (bytes) return fits(bytes, shareTotal, false);
    // A flood keeps the budget full: what it frees is handed back a quarter budget at a time.
    if (awaiting_ >= std::max(limit_ / 4, kTrimAfter)) return true;
    // Or what is held drained to a quarter of a large peak (a flood's end).
    return peak_ >= kTrimAfter && inFlight_ <= peak_ / 4;
}

void BodyBudget::handBack(std::unique_lock<std::mutex>& lock) {
    handingBack_ = true;
    const std::size_t handed = awaiting_;
    lock.unlock();
    // The bytes counted as awaiting are freed by now (a share gives back after what it counts
    // is freed); glibc keeps freed blocks below its mapping threshold in per-thread arenas
    // until asked.
    ::malloc_trim(0);
    lock.lock();
    awaiting_ -= handed;
    peak_ = inFlight_;
    ++handBacks_;
    handingBack_ = false;
    givenBack_.notify_all();
}

bool BodyBudget::take(std::size_t bytes, std::size_t shareTotal) {
    std::unique_lock lock(mutex_);
    if (!fits(bytes, shareTotal)) {
        if (!handBackDue(bytes, shareTotal)) return false;
        handBack(lock);
        if (!fits(bytes, shareTotal)) return false;
    }
    took(bytes);
    return true;
}

bool BodyBudget::takeWaiting(std::size_t bytes, std::chrono::milliseconds timeout,
                             std::size_t shareTotal) {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!fits(bytes, shareTotal)) {
        if (handBackDue(bytes, shareTotal)) {
            handBack(lock);
            continue;
        }
        if (givenBack_.wait_until(lock, deadline) == std::cv_status::timeout &&
            !fits(bytes, shareTotal) && !handBackDue(bytes, shareTotal))
            return false;
    }
    took(bytes);
    return true;
}

void BodyBudget::give(std::size_t bytes) {
    std::unique_lock lock(mutex_);
    const std::size_t given = std::min(bytes, inFlight_);
    inFlight_ -= given;
    awaiting_ += given;
    if (handBackDue(0, 0)) handBack(lock);
    lock.unlock();
    // Waiting takes look again: a hand-back due for them is theirs to make.
    givenBack_.notify_all();
}

void BodyBudget::keepLargeBuffersMapped() {
    static std::once_flag once;
    std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, 128 * 1024); });
}

std::size_t BodyBudget::inFlight() const {
    std::lock_guard lock(mutex_);
    return inFlight_;
}

std::size_t BodyBudget::awaitingHandBack() const {
    std::lock_guard lock(mutex_);
    return awaiting_;
}

std::size_t BodyBudget::handBacks() const {
    std::lock_guard lock(mutex_);
    return handBacks_;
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
