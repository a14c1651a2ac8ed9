#pragma once
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Value.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qx::server {
class NotesServer;
}

// The record request tests' world: a temporary HOME, the notes server in process on a free
// port with the client pointed at it, a signed-in account, and the shell hooks recorded.
class RecordsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    qx::server::NotesServer& server();
    const std::string& userId() const;
    // The toasts shown so far.
    std::vector<std::string> toasts() const;
    // Spins the main run loop until the predicate holds (false after a generous timeout).
    static bool waitUntil(const std::function<bool()>& predicate);
    // Runs what the main queue holds now, so a second call of a completion would show.
    static void settle();
    // Stores the signed-in account again (after a forced logout removed it), so the per-user
    // tables can be read.
    void restoreAccount();
    // A server path's "unreachable" fault (HTTP 503, no JSON) until cleared.
    void makeUnreachable(const std::string& path);

private:
    struct World;
    std::unique_ptr<World> world_;
};

// Counts the calls of a completion and keeps the arguments of the first.
template <class... Args> struct Calls {
    int count = 0;
    std::tuple<std::decay_t<Args>...> first;
    std::function<void(Args...)> block() {
        return [this](Args... args) {
            if (count++ == 0) first = std::make_tuple(std::decay_t<Args>(args)...);
        };
    }
    bool arrived() const { return count > 0; }
    template <std::size_t I> const auto& arg() const { return std::get<I>(first); }
};
