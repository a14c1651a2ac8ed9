#pragma once
#include <functional>
#include <memory>

namespace qx {

// Runs blocks later, on some thread of its own choosing. What foundation services (the
// notification center) need from a queue; dispatch queues are executors, so foundation does
// not depend on dispatch.
class Executor {
public:
    virtual ~Executor() = default;
    virtual void async(std::function<void()> block) = 0;
};

using ExecutorPtr = std::shared_ptr<Executor>;

} // namespace qx
