#pragma once
#include "platform/dispatch/Group.h"
#include "platform/dispatch/Queue.h"
#include "sync/QXRecordRequest.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Runs several synchronisation steps at once and completes once when all have ended: YES only
// when every one reported YES. Each step gets its own completion, which counts once however
// often the step calls it. The group and its concurrent queue are made per call.
class QXSyncBranches {
public:
    using DoneBlock = std::function<void(bool ok)>;
    using Step = std::function<void(DoneBlock done)>;

    static void run(const std::string& queueLabel, const std::vector<Step>& steps,
                    DoneBlock completeBlock) {
        auto queue = qx::dispatch::Queue::concurrent(queueLabel);
        qx::dispatch::Group group;
        auto allOk = std::make_shared<std::atomic<bool>>(true);
        for (const auto& step : steps) {
            group.enter();
            QXOnce<bool> leave([group, allOk](bool ok) mutable {
                if (!ok) allOk->store(false);
                group.leave();
            });
            queue->async([step, leave] { step([leave](bool ok) { leave(ok); }); });
        }
        group.notify(queue, [allOk, completeBlock = std::move(completeBlock)] {
            if (completeBlock) completeBlock(allOk->load());
        });
    }

    // Runs first, then (from its completion, whatever it reported) second; YES when both did.
    static Step then(Step first, Step second) {
        return [first = std::move(first), second = std::move(second)](DoneBlock done) {
            first([second, done](bool firstOk) {
                second([firstOk, done](bool secondOk) { done(firstOk && secondOk); });
            });
        };
    }
};
