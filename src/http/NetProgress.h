#pragma once
#include <cstdint>
#include <functional>
#include <mutex>

// Progress of one direction of a task: unit counts, the fraction done, and handlers that
// cancel, pause or resume the work. The observer hears every change of the fraction, and while
// the total is unknown (-1 or 0) every change of the completed count.
class NetProgress {
public:
    std::int64_t totalUnitCount() const;
    std::int64_t completedUnitCount() const;
    void setTotalUnitCount(std::int64_t count);
    void setCompletedUnitCount(std::int64_t count);
    // completed / total; 0 while the total is unknown (-1) or 0.
    double fractionCompleted() const;

    bool cancellable = true;
    bool pausable = true;
    std::function<void()> cancellationHandler, pausingHandler, resumingHandler;
    void cancel();
    void pause();
    void resume();
    bool isCancelled() const { return cancelled_; }

    void setFractionObserver(std::function<void(NetProgress&)> observer);

private:
    void changed(double before, bool moved = false);
    mutable std::mutex mutex_;
    std::int64_t total_ = 0, completed_ = 0;
    bool cancelled_ = false;
    std::function<void(NetProgress&)> observer_;
};
