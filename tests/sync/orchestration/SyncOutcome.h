#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The completion of a synchronisation call, which may run on any queue: how often it ran and
// the outcome of the first call. Copies share the state, which outlives a test that gave up.
class SyncOutcome {
public:
    std::function<void(bool)> block() const {
        return [state = state_](bool value) {
            if (state->calls.fetch_add(1) == 0) state->ok = value;
        };
    }
    bool arrived() const { return state_->calls.load() > 0; }
    int calls() const { return state_->calls.load(); }
    bool ok() const { return state_->ok.load(); }

private:
    struct State {
        std::atomic<int> calls{0};
        std::atomic<bool> ok{false};
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Every row of the per-user tables the synchronisation writes, as JSON texts per table, so a
// test can tell that nothing changed.
std::vector<std::string> snapshotOfAllTables();
