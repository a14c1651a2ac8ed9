/*
 * Runs a named chain of synchronisation steps in order and answers whether they all succeeded. The
 * name is looked up in a fixed table, each step starts one call of a request class, and run()
 * turns the main loop until that step's outcome arrives. Outcomes pass through onMain(), so the
 * code that sets a result and the code that waits for it share the main queue and need no lock.
 */
#include "DriverChains.h"

#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NumberText.h"
#include "sync/QXFolderRequestModel.h"
#include "sync/QXRequestModel.h"

#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace {

using Step = std::function<void(const DriverChains::Print&, std::function<void(bool)>)>;

// Completions arrive on the callee's queue; the outcome is handed to the main queue, where
// the driver waits.
std::function<void(bool)> onMain(std::function<void(bool)> done) {
    // The inner block takes its own copy of the handler, so it can still run after the request
    // layer has dropped this one.
    return [done = std::move(done)](bool ok) {
        qx::dispatch::Queue::main()->async([done, ok] { done(ok); });
    };
}

void pushAll(const DriverChains::Print&, std::function<void(bool)> done) {
    QXRequestModel::loadSncLocalDispatchAllNoteCompleteBlock(onMain(std::move(done)));
}

void pullAll(const DriverChains::Print&, std::function<void(bool)> done) {
    QXRequestModel::loadLatestDispatchAllNoteCompleteBlock(onMain(std::move(done)));
}

void folders(const DriverChains::Print&, std::function<void(bool)> done) {
    QXFolderRequestModel::loadSnclocalFolderAndAllFolderCompltetBlock(onMain(std::move(done)));
}

// Progress is printed straight from the progress block; only the final outcome goes through
// onMain().
void fullDownload(const DriverChains::Print& print, std::function<void(bool)> done) {
    QXRequestModel::loadAllNoteProgressBlock(
        [print](float progress) { print("progress " + qx::numtext::formatShortest(progress)); },
        onMain(std::move(done)));
}

// The order inside a chain is the order in which its steps run. The name "none" has no entry here,
// so isKnown() and run() treat it separately.
const std::map<std::string, std::vector<std::pair<std::string, Step>>>& chains() {
    static const std::map<std::string, std::vector<std::pair<std::string, Step>>> table{
        {"signin", {{"push-all", pushAll}, {"full-download", fullDownload}}},
        {"refresh", {{"push-all", pushAll}, {"pull-all", pullAll}, {"folder-sync", folders}}},
        {"push", {{"push-all", pushAll}}},
        {"pull", {{"pull-all", pullAll}}},
        {"folders", {{"folder-sync", folders}}},
        {"full", {{"full-download", fullDownload}}},
    };
    return table;
}

} // namespace

bool DriverChains::isKnown(const std::string& chain) {
    return chain == "none" || chains().count(chain) > 0;
}

bool DriverChains::run(const std::string& chain, const Print& print) {
    auto found = chains().find(chain);
    // "none" succeeds without printing anything; a name that is not in the table fails.
    if (found == chains().end()) return chain == "none";
    bool all = true;
    for (const auto& [name, step] : found->second) {
        print("step " + name + " start");
        // Shared: a completion arriving after the limit must not touch a gone frame.
        auto outcome = std::make_shared<std::optional<bool>>();
        // Empty means that no outcome has arrived yet, which keeps a step still running apart from
        // one that reported NO.
        step(print, [outcome](bool ok) { *outcome = ok; });
        const bool completed = qx::dispatch::MainLoop::runUntil(
            [&] { return outcome->has_value(); }, std::chrono::minutes(5));
        // The first test protects the second: after a time-out the optional is empty and must not
        // be read.
        const bool ok = completed && **outcome;
        print("step " + name + (ok ? " ok" : " failed"));
        // One failure is remembered to the end. If push-all fails in "refresh", pull-all and
        // folder-sync still run, and the answer is false even when both succeed.
        all = all && ok;
        // The shell goes on to the next step whatever a step reported; only a step that
        // never completes ends the chain.
        if (!completed) return false;
    }
    return all;
}
