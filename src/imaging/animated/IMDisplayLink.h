#pragma once
#include "platform/dispatch/Timer.h"

#include <functional>
#include <memory>
#include <string>

namespace qx::imaging {

// The display-refresh source: a main-queue timer at the screen's refresh rate that calls its
// target while it runs and a run-loop mode is set.
class IMDisplayLink : public std::enable_shared_from_this<IMDisplayLink> {
public:
    using Target = std::function<void(IMDisplayLink& link)>;
    // The target is called on the main queue; hold what it needs weakly.
    static std::shared_ptr<IMDisplayLink> displayLinkWithTarget(Target target);
    virtual ~IMDisplayLink();

    void addToRunLoop(const std::string& mode);
    void removeFromRunLoop();
    const std::string& runloopMode() const { return runloopMode_; }
    void start();
    void stop();
    bool isRunning() const { return running_; }
    // Seconds per refresh; always positive.
    virtual double duration() const;
    // The duration a refresh period gives, or 1 / the screen's refresh rate when that would not
    // be positive (a zero scale or rate would otherwise halt every animation).
    static double durationForRefreshPeriod(double period, double timeScale, double rateScalar);
    // Delivers one tick to the target.
    void displayLinkDidRefresh();

protected:
    explicit IMDisplayLink(Target target) : target_(std::move(target)) {}

private:
    Target target_;
    std::string runloopMode_;
    std::shared_ptr<qx::dispatch::Timer> timer_;
    bool running_ = false;
};

} // namespace qx::imaging
