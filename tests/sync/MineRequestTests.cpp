// User information, nickname and the version check against the notes server (and its store
// stand-in).
#include "sync/support/SyncTestFixture.h"

#include "model/QXAccountModel.h"
#include "model/QXAccountTools.h"
#include "model/QXProjectConfigTools.h"
#include "platform/net/URLError.h"
#include "sync/QXAccountRequests.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXMineRequestModel.h"
#include "sync/QXServerReply.h"
#include "sync/QXVersionCompare.h"

using namespace qx;
using namespace qx::test;

namespace {

using UserCompletion = Completion<Value, std::shared_ptr<QXAccountModel>, bool>;

// Runs account refreshes, nickname changes and version checks against a local server, and compares
// the replies with the stored account, the toasts and the server's request counts. The fixture
// signs in and then overwrites three fields of the stored account with marker values, so a test
// can tell a kept value from a replaced one. Requests answer through completions, which the
// helpers wait for with runUntil. Faults set on a path stand for refusals, transport failures and
// slow answers. The version comparison is also checked directly, without a server.
class MineRequests : public SyncTestFixture {
protected:
    void SetUp() override {
        // Has to be in place before the base SetUp runs. The version tests below choose their
        // local versions around this 1.10.
        serverOptions.storeVersion = "1.10";
        SyncTestFixture::SetUp();
        ASSERT_TRUE(signIn());
        // Local values the refresh must keep, though the reply carries the server's.
        auto account = QXAccountTools::account();
        account->password = "kept-password";
        account->salt = "kept-salt";
        account->nickname = "old";
        ASSERT_TRUE(QXAccountTools::saveAccount(*account));
    }

    // The three slots of the result are the reply, the account and the success flag. A wait that
    // runs out is only an EXPECT, so the completion may come back unfinished.
    UserCompletion refresh() {
        UserCompletion done;
        QXMineRequestModel::loadUserInformationCompleteBlock(done.block());
        EXPECT_TRUE(runUntil([&] { return done.done(); }));
        return done;
    }

    // Runs the version check with a local version; answers whether it reported a newer one
    // (after both requests have ended).
    bool newerThan(const std::string& localVersion) {
        // Taken before the request because tests call this helper repeatedly: a fourth call starts
        // from 3 lookups and waits for the fourth.
        int lookups = server->requestCount("/lookup");
        Completion<Value, bool> newer;
        QXMineRequestModel::loadUpdateVersionForce(localVersion, newer.block());
        EXPECT_TRUE(runUntil([&] { return server->requestCount("/lookup") == lookups + 1; }));
        // The block stays silent when there is no newer version, so it cannot be waited for. Only
        // once everything is idle does an unfinished completion mean "not newer".
        EXPECT_TRUE(runUntilIdle());
        return newer.done();
    }

    // Used in two ways: failing(500) makes the request itself fail, while failing(0, "ServerBusy")
    // gives a reply that carries a refusal code and the message "busy".
    static server::PathFault failing(int status, std::optional<std::string> code = {}) {
        server::PathFault fault;
        fault.httpStatus = status;
        fault.code = std::move(code);
        fault.msg = "busy";
        return fault;
    }
};

TEST_F(MineRequests, ARefreshKeepsSessionPasswordAndSalt) {
    const std::string session = sessionId();
    auto done = refresh();
    ASSERT_TRUE(done.get<2>());
    auto account = done.get<1>();
    ASSERT_TRUE(account);
    EXPECT_EQ(account->user_id, userId);
    EXPECT_EQ(account->username, username);
    // Compared with the reply and with "old", so the check fails if the local nickname survived
    // the refresh.
    EXPECT_EQ(account->nickname, done.get<0>()["nickname"].stringOr()); // the server's
    EXPECT_NE(account->nickname, "old");
    EXPECT_EQ(account->session_id, session);
    EXPECT_EQ(account->password, "kept-password");
    EXPECT_EQ(account->salt, "kept-salt");
    // Guards the password checks: if the reply held the same text, a refresh that overwrote the
    // local password would pass them too.
    EXPECT_NE(done.get<0>()["password"].stringOr(), "kept-password");
    // Read again from storage, because the account handed to the block could be right while the
    // saved one is not.
    auto stored = QXAccountTools::account();
    EXPECT_EQ(stored->password, "kept-password");
    EXPECT_EQ(stored->session_id, session);
    // Signed requests still work.
    EXPECT_TRUE(refresh().get<2>());
}

TEST_F(MineRequests, AFailedRefreshHandsTheStoredAccountUnchanged) {
    // arrange runs inside the loop, not while the table is built, so one fault is set at a time.
    // hasReply tells whether the block still receives the reply despite the failure; only the
    // transport failure leaves it nil. An empty toast means that none may appear.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool hasReply;
        std::string toast;
    };
    const std::vector<Case> cases = {
        {"refused", [&] { server->setFault("/user", failing(0, "ServerBusy")); }, true, "busy"},
        {"transport failure", [&] { server->setFault("/user", failing(500)); }, false, ""},
        {"user_id of the wrong type",
         [&] { server->corruptNextReply("/user", "user_id", server::ReplyCorruption::WrongType); },
         true, QXServerReply::kInvalidReplyMessage},
        {"no user_id",
         [&] { server->corruptNextReply("/user", "user_id", server::ReplyCorruption::MissingKey); },
         true, QXServerReply::kInvalidReplyMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // Toasts pile up over the cases, so each case counts from here. Starting from none, the
        // total goes to 1 after the refusal, stays at 1 for the transport failure, then reaches 2
        // and 3.
        std::size_t toasts = hooks->toasts().size();
        auto done = refresh();
        server->clearFaults();
        EXPECT_EQ(done.calls, 1);
        EXPECT_FALSE(done.get<2>());
        EXPECT_EQ(done.get<0>().isNil(), !c.hasReply);
        ASSERT_TRUE(done.get<1>());
        EXPECT_EQ(done.get<1>()->nickname, "old");
        EXPECT_EQ(QXAccountTools::account()->nickname, "old");
        ASSERT_TRUE(runUntil([&] { return true; }));
        if (c.toast.empty()) {
            EXPECT_EQ(hooks->toasts().size(), toasts);
        } else {
            // Fatal on a mismatch, so back() is not called on an empty list.
            ASSERT_EQ(hooks->toasts().size(), toasts + 1);
            EXPECT_EQ(hooks->toasts().back(), c.toast);
        }
    }
}

TEST_F(MineRequests, TheNicknameChanges) {
    Completion<Value> changed;
    // The space, the reserved characters and the Chinese text would each show a body that was
    // encoded wrongly on the way.
    QXMineRequestModel::loadUpdateNickname("小明 & =#+%/", changed.block());
    ASSERT_TRUE(runUntil([&] { return changed.done(); }));
    EXPECT_EQ(QXAccountTools::account()->nickname, "小明 & =#+%/");
    // The refresh fetches the name from the server, which shows that it was changed there and not
    // just in the local account.
    EXPECT_EQ(refresh().get<1>()->nickname, "小明 & =#+%/");

    // A refusal shows the message and changes nothing.
    server->setFault("/nickname", failing(0, "ParamsError"));
    Completion<Value> refused;
    QXMineRequestModel::loadUpdateNickname("other", refused.block());
    // A refused change does not call its block, so the toast is the sign that the answer came.
    // Going idle afterwards leaves time for a wrong call to show up.
    ASSERT_TRUE(runUntil([&] { return !hooks->toasts().empty(); }));
    ASSERT_TRUE(runUntilIdle());
    EXPECT_FALSE(refused.done());
    EXPECT_EQ(QXAccountTools::account()->nickname, "小明 & =#+%/");
}

TEST_F(MineRequests, TheVersionCheckComparesNumerically) {
    // As text "1.9" sorts after "1.10"; as numbers 9 is below 10, so the store's version is newer.
    // "1.09.5" below is decided at the same place: 09 counts as 9, and the trailing 5 no longer
    // matters.
    EXPECT_TRUE(newerThan("1.9"));
    EXPECT_EQ(QXProjectConfigTools::configTools()->cloudVersion, "1.10");
    EXPECT_FALSE(newerThan("1.10"));
    EXPECT_FALSE(newerThan("1.11"));
    EXPECT_TRUE(newerThan("1.09.5"));
    EXPECT_EQ(server->requestCount("/client_version"), 4);
}

TEST_F(MineRequests, TheStoreIsAskedEvenWhenTheServerCannotSay) {
    server->setFault("/client_version", failing(500));
    // newerThan also waits for the lookup, so this proves that the store was asked although the
    // first request failed.
    EXPECT_TRUE(newerThan("1.9"));
    server->setFault("/client_version", failing(0, "ServerBusy"));
    EXPECT_TRUE(newerThan("1.9"));
    EXPECT_TRUE(hooks->toasts().empty()); // the check never tells the user of a failure
    // A store reply without results reports nothing.
    server->clearFaults();
    server->setFault("/lookup", failing(0, "Unavailable"));
    EXPECT_FALSE(newerThan("1.9"));
}

TEST_F(MineRequests, AVersionCheckEndedByTheLogoutAsksTheStoreNothing) {
    // The notes server holds its answer; the user signs out meanwhile, as the logout does.
    server::PathFault held;
    held.delay = std::chrono::seconds(30);
    server->setFault("/client_version", held);
    Completion<Value, bool> newer;
    QXMineRequestModel::loadUpdateVersionForce("1.9", newer.block());
    // The sign-out must meet a request already in flight, so wait until the server has counted it.
    ASSERT_TRUE(runUntil([&] { return server->requestCount("/client_version") == 1; }));
    QXAccountRequests::endLeavingAccount(
        makeURLError(URLErrorCancelled, std::nullopt, "The account signed out."));
    QXAccountTools::removeAccount();
    EXPECT_TRUE(runUntilIdle());
    // Unlike the failures in the previous test, a cancellation by the logout ends the whole check:
    // no lookup follows and the block stays silent.
    EXPECT_EQ(server->requestCount("/lookup"), 0);
    EXPECT_FALSE(newer.done());
}

TEST(VersionCompare, DigitRunsCompareByValue) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // Leading zeros do not count, so "1.010" equals "1.10", and a version that is the beginning of
    // another comes first. The last pair has 20 and 21 digits, too large for a 64-bit integer.
    for (const auto& c : std::vector<Case>{{"1.9", "1.10", -1},
                                           {"1.10", "1.10", 0},
                                           {"2.0", "1.99", 1},
                                           {"1.010", "1.10", 0},
                                           {"1.2", "1.2.1", -1},
                                           {"1.2a", "1.2b", -1},
                                           {"10", "9", 1},
                                           {"", "0", -1},
                                           {"99999999999999999999", "100000000000000000000", -1}}) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(QXVersionCompare::compare(c.a, c.b), c.order);
        // Swapping the sides must flip the sign, so each row covers both directions.
        EXPECT_EQ(QXVersionCompare::compare(c.b, c.a), -c.order);
    }
}

} // namespace
