#pragma once
// The bytes held by request bodies being read, all connections together. Each body is capped
// on its own, but many slow senders at once would each hold theirs: past the budget a body is
// refused (HTTP 503) instead. When the last body in flight ends after a large peak, the freed
// memory is handed back to the system (the allocator keeps it in its arenas otherwise).
#include <cstddef>
#include <mutex>

namespace qx::server {

// The reply code of a request refused because the budget is spent (HTTP 503, Retry-After).
inline constexpr const char* kServerBusyCode = "ServerBusy";

class BodyBudget {
public:
    explicit BodyBudget(std::size_t limit) : limit_(limit) {}

    // Takes `bytes` from the budget; false (and nothing taken) past the limit.
    bool take(std::size_t bytes);
    void give(std::size_t bytes);

    std::size_t inFlight() const;
    // The most ever held at once.
    std::size_t highest() const;

    // What one body holds of the budget; gives it all back when it ends.
    class Share {
    public:
        explicit Share(BodyBudget* budget) : budget_(budget) {}
        ~Share() {
            if (budget_ && held_) budget_->give(held_);
        }
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        // Sets the share to `bytes` in all; false (the share unchanged) when the budget cannot
        // grow to it.
        bool resize(std::size_t bytes);
        std::size_t held() const { return held_; }

    private:
        BodyBudget* budget_;
        std::size_t held_ = 0;
    };

private:
    // Handing memory back costs a walk over the allocator's arenas: only after this much.
    static constexpr std::size_t kTrimAfter = 4 * 1024 * 1024;

    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::size_t inFlight_ = 0;
    std::size_t peak_ = 0; // since memory was last handed back
    std::size_t highest_ = 0;
};

} // namespace qx::server
