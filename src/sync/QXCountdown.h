#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

// The completion of work made of `parts` parts that end on any thread: `done` runs once, when
// the last part has ended, with YES only when every part reported YES. Each part calls the
// returned function exactly once.
inline std::function<void(bool ok)> QXCountdown(std::size_t parts,
                                                std::function<void(bool ok)> done) {
    struct State {
        std::atomic<std::size_t> left;
        std::atomic<bool> ok{true};
        std::function<void(bool)> done;
    };
    auto state = std::make_shared<State>();
    state->left = parts;
    state->done = std::move(done);
    return [state](bool ok) {
        if (!ok) state->ok = false;
        if (state->left.fetch_sub(1) == 1 && state->done) state->done(state->ok.load());
    };
}
