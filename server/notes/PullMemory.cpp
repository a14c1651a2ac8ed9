#include "PullMemory.h"

#include "ApiError.h"

namespace qx::server {

namespace {

// A record held in the reply: its document (about its stored size, plus its members) and its
// part of the reply's text, which grows by doubling while the document is still whole.
std::size_t heldCost(std::size_t storedBytes) {
    return 3 * storedBytes + 1024;
}

// Reading it: the stored text, the parser's token buffer (grown by doubling) and the value.
std::size_t readingCost(std::size_t storedBytes) {
    return 4 * storedBytes + 4096;
}

} // namespace

bool PullMemory::admit(std::size_t storedBytes) {
    if (cut_) return false;
    const std::size_t cost = heldCost(storedBytes);
    if (records_ > 0 && mayCut_ && held_ + cost > pageBytes_) {
        cut_ = true;
        return false;
    }
    if (share_ && !share_->resize(held_ + cost + readingCost(storedBytes))) {
        if (records_ > 0 && mayCut_) {
            cut_ = true;
            return false;
        }
        throw ApiError(kServerBusyCode, "server busy, try again later");
    }
    held_ += cost;
    ++records_;
    return true;
}

} // namespace qx::server
