// Team codes: fetching and resetting a team's invitation code, a second user joining with it
// and leaving again.
#include "sync/support/SyncTestFixture.h"

#include "model/QXCommonModel.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXQueryString.h"
#include "sync/QXRecordKey.h"
#include "sync/QXRequestModel.h"
#include "sync/QXServerReply.h"

using namespace qx;
using namespace qx::test;

namespace {

using OkReply = Completion<bool, Value>;

// Starts each test signed in, with one seeded note "n1" that has been turned into a team and the
// team's id kept. The tests read a request's result in two places: the completion's block, and the
// shell hooks, where toasts and the pasteboard's text are recorded.
class TeamRequests : public SyncTestFixture {
protected:
    void SetUp() override {
        SyncTestFixture::SetUp();
        ASSERT_TRUE(signIn());
        ASSERT_EQ(server->seed("common_note", userId,
                               nlohmann::json::array({{{"note_id", "n1"}, {"title", "团队"}}})),
                  1);
        auto made =
            writeInLane(QXNoteKey<QXCommonModel>("n1"), QXRecordRequest::Verb::Put,
                        QXQueryString::urlWithQuery(url("/common_note/team"), {{"note_id", "n1"}}),
                        Dictionary());
        // The reply is optional, so its presence is tested before it is dereferenced. The ASSERTs
        // end SetUp here, because without a team id the tests would have nothing to ask about.
        ASSERT_TRUE(made && QXServerReply::isSuccess(*made));
        teamId = (*made)["team_id"].stringOr();
        ASSERT_FALSE(teamId.empty());
    }

    // Answers false when the block was not called before runUntil gave up. Callers wrap it in
    // ASSERT_TRUE so that a result which never arrived is not read.
    bool wait(const OkReply& c) {
        return runUntil([&] { return c.done(); });
    }

    std::string teamId;
};

TEST_F(TeamRequests, FetchAndResetPutTheCodeOnThePasteboard) {
    OkReply fetched;
    QXRequestModel::loadTeamCodeTeam_id(teamId, fetched.block());
    ASSERT_TRUE(wait(fetched));
    EXPECT_TRUE(fetched.get<0>());
    std::string code = fetched.get<1>()["team_code"].stringOr();
    ASSERT_FALSE(code.empty());
    EXPECT_EQ(hooks->pasteboard(), code);
    // The whole list is compared, so this also proves that the fetch showed exactly one toast.
    EXPECT_EQ(hooks->toasts(), std::vector<std::string>{QXRequestModel::kCopiedMessage});

    OkReply reset;
    QXRequestModel::loadResetTeamCodeTeam_id(teamId, reset.block());
    ASSERT_TRUE(wait(reset));
    std::string newCode = reset.get<1>()["team_code"].stringOr();
    EXPECT_NE(newCode, code);
    EXPECT_EQ(hooks->pasteboard(), newCode); // replaces what was there
}

TEST_F(TeamRequests, ASecondUserJoinsThenQuits) {
    OkReply fetched;
    QXRequestModel::loadTeamCodeTeam_id(teamId, fetched.block());
    ASSERT_TRUE(wait(fetched));
    std::string code = fetched.get<1>()["team_code"].stringOr();

    // From here on the requests are made as the second user; the code was fetched by the first one
    // and is carried over in a local string.
    ASSERT_TRUE(signInAs("bob@example.com", "bob-pass-1"));
    OkReply wrong;
    // A refused join does call its block, with NO and the server's reply, and shows the reply's
    // message as a toast as well.
    QXRequestModel::loadJoinTeamCode("00000000", wrong.block());
    ASSERT_TRUE(wait(wrong));
    EXPECT_FALSE(wrong.get<0>());
    EXPECT_EQ(QXServerReply::code(wrong.get<1>()), "TeamCodeInvalid");
    EXPECT_EQ(hooks->toasts().back(), QXServerReply::msg(wrong.get<1>()));

    OkReply joined;
    QXRequestModel::loadJoinTeamCode(code, joined.block());
    ASSERT_TRUE(wait(joined));
    EXPECT_TRUE(joined.get<0>());
    EXPECT_EQ(joined.get<1>()["team_id"].stringOr(), teamId);
    // The member sees the team note as a member.
    Completion<Value> pulled;
    QXHttpsRequest::get(url("/common_notes?update_at=0"), Value(), Dictionary(), true,
                        pulled.block(), nullptr);
    ASSERT_TRUE(runUntil([&] { return pulled.done(); }));
    const Value& notes = pulled.get<0>()["notes"];
    // The second user has no notes of his own, so the single note in a pull from time 0 is the one
    // that came with the team.
    ASSERT_EQ(notes.count(), 1u);
    EXPECT_EQ(notes[0]["team_role"].stringOr(), "team_member");

    OkReply quit;
    QXRequestModel::loadQuitTeamId(teamId, quit.block());
    ASSERT_TRUE(wait(quit));
    EXPECT_TRUE(quit.get<0>());
    // The count guards against a block that is called twice for one request, which done() alone
    // would not show.
    EXPECT_EQ(quit.calls, 1);

    // Leaving again is refused with the server's message; offline it is (NO, nothing).
    OkReply again;
    QXRequestModel::loadQuitTeamId(teamId, again.block());
    ASSERT_TRUE(wait(again));
    EXPECT_FALSE(again.get<0>());
    EXPECT_FALSE(again.get<1>().isNil());
    QXHttpsRequest::resetConnections();
    server->stop();
    OkReply offline;
    QXRequestModel::loadQuitTeamId(teamId, offline.block());
    ASSERT_TRUE(wait(offline));
    EXPECT_FALSE(offline.get<0>());
    // A nil value is what tells "no answer" from "refused": both give NO, but the refusal above
    // carried the server's reply.
    EXPECT_TRUE(offline.get<1>().isNil());
}

// In these failures the code requests report through a toast and leave their block uncalled. The
// test therefore waits for the number of toasts to grow, first to 1 and then to 2, since waiting
// on the completions would never end well.
TEST_F(TeamRequests, RefusalsAndIncompleteRepliesCallNothing) {
    // An unknown team (its id holding every troublesome character) is refused by the server.
    OkReply unknown;
    // Put into a query unescaped, this id would fall apart: "&" would begin a second parameter "b"
    // and "#" would cut off the rest.
    QXRequestModel::loadTeamCodeTeam_id("a&b=c#d+e%f/g h便签", unknown.block());
    ASSERT_TRUE(runUntil([&] { return hooks->toasts().size() == 1; }));
    EXPECT_EQ(hooks->toasts()[0], "团队不存在");

    // A success reply without the code is a refusal: nothing goes on the pasteboard.
    server->corruptNextReply("/team_code", "team_code", server::ReplyCorruption::WrongType);
    OkReply corrupt;
    QXRequestModel::loadTeamCodeTeam_id(teamId, corrupt.block());
    ASSERT_TRUE(runUntil([&] { return hooks->toasts().size() == 2; }));
    EXPECT_EQ(hooks->toasts()[1], QXServerReply::kInvalidReplyMessage);
    // The remaining work is run to its end first, so that a block called late, after its toast,
    // would still be caught by the checks below.
    ASSERT_TRUE(runUntilIdle());
    EXPECT_FALSE(unknown.done());
    EXPECT_FALSE(corrupt.done());
    EXPECT_EQ(hooks->pasteboard(), "");
}

} // namespace
