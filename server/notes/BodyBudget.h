#pragma once
// The bytes held by request bodies being read, all connections together. Each body is capped
// on its own, but many slow senders at once would each hold theirs: past the budget a body is
// refused (HTTP 503) instead. The replies being built from large stored texts (share pages,
// pulls) draw on the same budget.
//
// Bytes a share gives back stay counted until the memory is handed back to the system
// (malloc_trim): glibc keeps freed blocks below its mapping threshold in its arenas, and a
// refused parse frees a document of a hundred thousand small blocks. Counted only until freed,
// a flood of refused bodies kept what it freed resident beside the budget it refilled at once
// (up to 146 MB at 130 bodies a second against a 64 MiB budget). Memory is handed back when a
// quarter of the budget waits for it, when a take needs what waits, and once what is held
// drains to a quarter of a large peak.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

namespace qx::server {

// The reply code of a request refused because the budget is spent (HTTP 503, Retry-After).
inline constexpr const char* kServerBusyCode = "ServerBusy";

class BodyBudget {
public:
    explicit BodyBudget(std::size_t limit) : limit_(limit), headroom_(limit / 16) {}

    // The last sixteenth of the budget is kept for what needs little of it: a share that
    // grows past kSmallShare never takes it. Share pages, pulls and bodies of megabytes then
    // fill the rest, and a sign-in (its body with the first step of its document, taken in
    // steps of 256 KiB) is still served.
    static constexpr std::size_t kSmallShare = 320 * 1024;

    // Takes `bytes` from the budget for a share that holds `shareTotal` bytes with them (the
    // bytes alone when less); false (and nothing taken) past the limit, or past the headroom
    // for a share larger than kSmallShare.
    bool take(std::size_t bytes, std::size_t shareTotal = 0);
    // The same, waiting at most `timeout` for others to give enough back.
    bool takeWaiting(std::size_t bytes, std::chrono::milliseconds timeout,
                     std::size_t shareTotal = 0);
    void give(std::size_t bytes);

    // What the shares hold now.
    std::size_t inFlight() const;
    // What shares gave back that was not yet handed back to the system: counted beside
    // inFlight() against the limit.
    std::size_t awaitingHandBack() const;
    // How often memory was handed back.
    std::size_t handBacks() const;
    // The most the shares ever held at once (what awaits hand-back beside it is bounded with
    // it by the limit).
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
        // The same, waiting at most `timeout` for room.
        bool resizeWaiting(std::size_t bytes, std::chrono::milliseconds timeout);
        std::size_t held() const { return held_; }

    private:
        BodyBudget* budget_;
        std::size_t held_ = 0;
    };

    // Buffers of 128 KiB and more get mappings of their own, returned to the system when freed.
    // glibc otherwise raises its mapping threshold to the largest buffer freed (up to 32 MiB),
    // after which bodies of megabytes come from the arenas and stay resident after they end.
    static void keepLargeBuffersMapped();

private:
    // Handing memory back costs a walk over the allocator's arenas: only once this much waits,
    // unless a take needs it.
    static constexpr std::size_t kTrimAfter = 4 * 1024 * 1024;

    // With the lock held: whether `bytes` more fit for a share of `shareTotal`, counting what
    // waits for hand-back (`awaiting` false: as if it were handed back).
    bool fits(std::size_t bytes, std::size_t shareTotal, bool awaiting = true) const;
    void took(std::size_t bytes);
    // With the lock held: whether a hand-back is due now that `bytes` of a share of
    // `shareTotal` do not fit (0: after a give).
    bool handBackDue(std::size_t bytes, std::size_t shareTotal) const;
    // Hands freed memory back to the system, the lock released meanwhile; then what was
    // awaiting it when it began is no longer counted.
    void handBack(std::unique_lock<std::mutex>& lock);

    const std::size_t limit_;
    const std::size_t headroom_;
    mutable std::mutex mutex_;
    std::condition_variable givenBack_;
    std::size_t inFlight_ = 0;
    std::size_t awaiting_ = 0;
    bool handingBack_ = false;
    std::size_t handBacks_ = 0;
    std::size_t peak_ = 0; // held, since memory was last handed back
    std::size_t highest_ = 0;
};

// Makes room in `text` for `more` bytes, growing it as a string grows (doubling, never past `cap`
// unless the bytes need it), within `share`, which then holds the text's buffer and `besides`:
// while the old buffer is copied into the new one both count. False (the text unchanged) when
// the budget cannot grow to it.
bool makeRoomWithin(std::string& text, std::size_t more, std::size_t cap, BodyBudget::Share& share,
                    std::size_t besides = 0);

} // namespace qx::server
