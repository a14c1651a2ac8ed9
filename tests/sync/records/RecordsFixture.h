#pragma once
#include "sync/support/SyncTestFixture.h"

#include "model/QXAccountModel.h"
#include "platform/foundation/Value.h"

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

using qx::test::Completion;

// The record request tests' world: the synchronisation fixture (temporary HOME, the notes
// server in process, recorded shell hooks) with a signed-in account.
//
// A fatal failure returns from the test at once, while requests it started may still be out
// with completions that write to its locals: at such a failure the fixture ends every request
// and runs what the main queue holds (endRequests), while those locals still live.
class RecordsTest : public qx::test::SyncTestFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    qx::server::NotesServer& server() { return *SyncTestFixture::server; }
    const std::string& userId() const { return SyncTestFixture::userId; }
    std::vector<std::string> toasts() const { return hooks->toasts(); }
    static bool waitUntil(const std::function<bool()>& predicate) { return runUntil(predicate); }
    // Runs what the main queue holds now, so a second call of a completion would show.
    static void settle();
    // Waits until no request is in flight and none waits for its record's turn.
    static bool quiet();
    // Ends every request on its way and runs the completions and the steps they start, until
    // nothing is out, waiting or queued on the main thread.
    static void endRequests();
    // Waits for a completion, settles, and expects it to have run exactly once.
    template <class... Args> static void awaitOnce(const Completion<Args...>& completion) {
        EXPECT_TRUE(waitUntil([&] { return completion.done(); }));
        settle();
        EXPECT_EQ(completion.calls, 1);
    }
    // Runs one operation on subject with a fresh completion and awaits it as above.
    template <class Subject, class... Args>
    static Completion<Args...> runOnce(void (*op)(Subject, std::function<void(Args...)>),
                                       std::type_identity_t<Subject> subject) {
        Completion<Args...> completion;
        op(std::move(subject), completion.block());
        awaitOnce(completion);
        return completion;
    }
    // Stores the signed-in account again (after a forced logout removed it), so the per-user
    // tables can be read.
    void restoreAccount();
    // A server path's "unreachable" fault (HTTP 503, no JSON) until cleared.
    void makeUnreachable(const std::string& path);
    // How a request on its way is ended before its answer: the user signs out, the server
    // ends the session (the forced logout's alert answered), the program quits, or the
    // connection closes (a fault of the path drops the reply: nothing to do here).
    enum class Cut { SignOut, ForcedLogout, Quit, ReplyLost };
    void cutOff(Cut cut);

private:
    class EndRequestsAtFatalFailure;
    std::shared_ptr<QXAccountModel> account_;
    EndRequestsAtFatalFailure* endAtFailure_ = nullptr; // owned by gtest's listeners
};
