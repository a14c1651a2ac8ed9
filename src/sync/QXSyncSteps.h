#pragma once
#include "sync/QXRecordRequest.h"

#include "platform/dispatch/Group.h"
#include "platform/dispatch/Queue.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Runs synchronisation steps that each complete once with their outcome.
class QXSyncSteps {
public:
    using Done = std::function<void(bool ok)>;
    using Step = std::function<void(Done done)>;

    // Starts every step at once; when all have completed, done runs once on a new concurrent
    // queue with that label, with YES only when every step answered YES.
    static void inParallel(const std::string& label, std::vector<Step> steps, Done done) {
        auto queue = qx::dispatch::Queue::concurrent(label);
        auto failed = std::make_shared<std::atomic<bool>>(false);
        qx::dispatch::Group group;
        for (auto& step : steps) {
            group.enter();
            QXOnce<bool> leave([group, failed](bool ok) mutable {
                if (!ok) failed->store(true);
                group.leave();
            });
            step([leave](bool ok) { leave(ok); });
        }
        group.notify(queue, [done = std::move(done), failed] {
            if (done) done(!failed->load());
        });
    }
};
