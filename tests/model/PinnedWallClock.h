#pragma once
#include "platform/foundation/Date.h"

#include <atomic>
#include <memory>

// Pins the wall clock that qx::Date::now() reads, for the life of the object, and counts how
// often it is read. Texts relative to today then hold still while a test runs, midnight or not.
class PinnedWallClock {
public:
    explicit PinnedWallClock(qx::Date at) : state_(std::make_shared<State>()) {
        state_->at = at.timeIntervalSince1970();
        qx::Date::setWallClock([state = state_] {
            ++state->reads;
            return qx::Date(state->at.load());
        });
    }
    ~PinnedWallClock() { qx::Date::setWallClock(nullptr); }
    PinnedWallClock(const PinnedWallClock&) = delete;
    PinnedWallClock& operator=(const PinnedWallClock&) = delete;

    int reads() const { return state_->reads; }
    void resetReads() { state_->reads = 0; }

private:
    struct State {
        std::atomic<double> at{0};
        std::atomic<int> reads{0};
    };
    std::shared_ptr<State> state_;
};
