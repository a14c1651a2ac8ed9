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

void BodyBudget::give(std::size_t bytes) {
    bool trim = false;
    {
        std::lock_guard lock(mutex_);
        inFlight_ -= std::min(bytes, inFlight_);
        if (inFlight_ == 0 && peak_ >= kTrimAfter) {
            peak_ = 0;
            trim = true;
        }
    }
    // The bodies' buffers are freed by now (a share ends after its body); glibc keeps freed
    // blocks below its mapping threshold in per-thread arenas until asked.
    if (trim) ::malloc_trim(0);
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

} // namespace qx::server
