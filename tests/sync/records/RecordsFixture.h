#pragma once
#include "sync/support/SyncTestFixture.h"

#include "model/QXAccountModel.h"
#include "platform/foundation/Value.h"

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

// The record request tests' world: the synchronisation fixture (temporary HOME, the notes
// server in process, recorded shell hooks) with a signed-in account.
class RecordsTest : public qx::test::SyncTestFixture {
protected:
    void SetUp() override;

    qx::server::NotesServer& server() { return *SyncTestFixture::server; }
    const std::string& userId() const { return SyncTestFixture::userId; }
    std::vector<std::string> toasts() const { return hooks->toasts(); }
    static bool waitUntil(const std::function<bool()>& predicate) { return runUntil(predicate); }
    // Runs what the main queue holds now, so a second call of a completion would show.
    static void settle();
    // Stores the signed-in account again (after a forced logout removed it), so the per-user
    // tables can be read.
    void restoreAccount();
    // A server path's "unreachable" fault (HTTP 503, no JSON) until cleared.
    void makeUnreachable(const std::string& path);

private:
    std::shared_ptr<QXAccountModel> account_;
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
