/*
 * Checks where an incremental pull starts and how far it moves the stored watermark. The tests
 * seed the server, pull, and compare the local watermark with the update_at stamps the server gave
 * its records. One row holds a separate mark for each kind, and it follows server stamps, not the
 * dates of local rows. The failure cases run one scenario under different server faults and then
 * repeat the pull without the fault, to show that nothing was skipped.
 */
#include "SyncRulesFixture.h"

#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "sync/QXCommonRequestModel.h"
#include "sync/QXSyncWatermark.h"
#include "sync/QXTimelineRequestModel.h"
#include "sync/QXTodoRequestModel.h"

namespace {

using Kind = QXLatestUpdateTimeModel::Kind;
using qx::server::PathFault;
using qx::server::ReplyCorruption;

class WatermarkPull : public SyncRulesTest {
protected:
    bool pullCommon() { return run(QXCommonRequestModel::loadLatestCommonCompleteBlock); }
    // Reads the record as it is now, so seeding the same id again changes the answer; call it
    // after the last seed whose stamp is meant.
    std::int64_t serverStamp(const std::string& id) {
        return serverRecord("common_note", id)["update_at"].get<std::int64_t>();
    }
};

TEST_F(WatermarkPull, WithoutARowThePullAsksFromTheStartWhateverTheLocalRowsSay) {
    // A clean row dated by this machine's clock (far ahead of the server's stamps) must not
    // decide where the first pull starts.
    auto mine = localNote("mine", "local");
    // Had the pull started from this value, the server would hold nothing newer and neither s1 nor
    // s2 would arrive.
    mine->update_at = 9'000'000'000'000'000;
    ASSERT_TRUE(mine->saveToDB());
    seed("common_note", {{{"note_id", "s1"}, {"title", "one"}}, {{"note_id", "s2"}}});

    ASSERT_TRUE(pullCommon());
    EXPECT_TRUE(storedNote("s1"));
    EXPECT_TRUE(storedNote("s2"));
    EXPECT_EQ(watermarkRows(), 1);
    EXPECT_EQ(watermark(Kind::Common), serverStamp("s2"));
    EXPECT_EQ(watermark(Kind::Todo), 0);
}

TEST_F(WatermarkPull, ThePullAsksFromWhatTheFullDownloadStored) {
    seed("common_note", {{{"note_id", "before"}}});
    // Stands in for a finished full download by moving the mark alone; "before" is never stored
    // locally. Its absence after the pull therefore proves that the request asked only for records
    // newer than the mark.
    ASSERT_TRUE(QXSyncWatermark::advance(Kind::Common, serverStamp("before")));
    seed("common_note", {{{"note_id", "after"}}});

    ASSERT_TRUE(pullCommon());
    EXPECT_FALSE(storedNote("before"));
    EXPECT_TRUE(storedNote("after"));
    EXPECT_EQ(watermark(Kind::Common), serverStamp("after"));
}

TEST_F(WatermarkPull, AnEmptyReplyLeavesTheWatermarkWhereItWas) {
    seed("common_note", {{{"note_id", "s1"}}});
    ASSERT_TRUE(pullCommon());
    const std::int64_t mark = watermark(Kind::Common);
    // A newer clean local row (a privacy change stores the local clock) must not move it.
    auto local = storedNote("s1");
    // If the mark followed local rows it would jump ahead by this amount, and s2, seeded below
    // with a lower server stamp, would be missed.
    local->update_at = mark + 1'000'000'000;
    ASSERT_TRUE(local->updateToDB());

    ASSERT_TRUE(pullCommon());
    EXPECT_EQ(watermark(Kind::Common), mark);
    seed("common_note", {{{"note_id", "s2"}}});
    ASSERT_TRUE(pullCommon());
    EXPECT_TRUE(storedNote("s2")) << "another client's change made later is pulled";
}

TEST_F(WatermarkPull, AReplyOfDeletionsOnlyMovesItToTheirNewestStamp) {
    seed("common_note", {{{"note_id", "s1"}}, {{"note_id", "s2"}}});
    ASSERT_TRUE(pullCommon());
    // A deletion travels as a record with delete_at set and gets a fresh update_at. The mark has
    // to follow that update_at even though the reply leaves no row to store, or the same deletions
    // would be fetched on every pull.
    seed("common_note",
         {{{"note_id", "s1"}, {"delete_at", 1}}, {{"note_id", "s2"}, {"delete_at", 1}}});

    ASSERT_TRUE(pullCommon());
    EXPECT_FALSE(storedNote("s1"));
    EXPECT_FALSE(storedNote("s2"));
    EXPECT_EQ(watermark(Kind::Common), std::max(serverStamp("s1"), serverStamp("s2")));
}

TEST_F(WatermarkPull, PullsStartedTogetherLeaveOneRowHoldingEveryKind) {
    seed("common_note", {{{"note_id", "c"}}});
    seed("todo_note", {{{"note_id", "t"}}});
    seed("todo_chunk", {{{"note_id", "t"}, {"chunk_id", "tc"}}});
    seed("timeline_note", {{{"note_id", "l"}}});
    seed("timeline_chunk", {{{"note_id", "l"}, {"chunk_id", "lc"}}});
    // All five start while no watermark row exists, so each could try to insert its own. A single
    // row with five correct marks shows that no pull added a second row or overwrote another
    // kind's value.
    auto outcomes = runTogether({QXCommonRequestModel::loadLatestCommonCompleteBlock,
                                 QXTodoRequestModel::loadLatestTodoCompleteBlock,
                                 QXTodoRequestModel::loadLatestTodoChunksCompleteBlock,
                                 QXTimelineRequestModel::loadLatestTimelineCompleteBlock,
                                 QXTimelineRequestModel::loadLatestTimelineChunksCompleteBlock});
    EXPECT_EQ(outcomes, std::vector<bool>(5, true));
    EXPECT_EQ(watermarkRows(), 1);
    EXPECT_EQ(watermark(Kind::Common), serverStamp("c"));
    EXPECT_EQ(watermark(Kind::Todo), serverRecord("todo_note", "t")["update_at"]);
    EXPECT_EQ(watermark(Kind::TodoChunks), serverRecord("todo_chunk", "tc")["update_at"]);
    EXPECT_EQ(watermark(Kind::Timeline), serverRecord("timeline_note", "l")["update_at"]);
    EXPECT_EQ(watermark(Kind::TimelineChunks), serverRecord("timeline_chunk", "lc")["update_at"]);
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere({}), 1);
    EXPECT_EQ(QXTimelineChunksModel::rowCountWithWhere({}), 1);
}

TEST_F(WatermarkPull, ExtraRowsOfEarlierBuildsFoldIntoOne) {
    QXLatestUpdateTimeModel a, b;
    a.common_latesAt = 5;
    b.common_latesAt = 7;
    b.todo_latesAt = 3;
    ASSERT_TRUE(a.saveToDB());
    ASSERT_TRUE(b.saveToDB());
    EXPECT_EQ(QXSyncWatermark::read(Kind::Common), 7);
    EXPECT_EQ(watermarkRows(), 1);
    EXPECT_EQ(watermark(Kind::Todo), 3);
}

TEST_F(WatermarkPull, ItOnlyMovesForward) {
    ASSERT_TRUE(QXSyncWatermark::advance(Kind::Timeline, 50));
    // A lower value still answers true: 20 after 50 is a success that changes nothing.
    ASSERT_TRUE(QXSyncWatermark::advance(Kind::Timeline, 20));
    EXPECT_EQ(watermark(Kind::Timeline), 50);
}

// What fails leaves the rows and the watermark as they were and answers NO.
struct FailureCase {
    // Also becomes the suffix of the generated test name, so it must be unique and hold only
    // characters valid there.
    const char* name;
    std::function<void(qx::server::NotesServer&)> inject;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FailureCase; without it a failing case is printed as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class WatermarkPullFailure : public WatermarkPull,
                             public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WatermarkPullFailure, ChangesNothing) {
    seed("common_note", {{{"note_id", "s1"}, {"title", "old"}}});
    ASSERT_TRUE(pullCommon());
    const std::int64_t mark = watermark(Kind::Common);
    // One changed record and one new one, so a partly applied reply would show up either as the
    // new title or as an extra row.
    seed("common_note", {{{"note_id", "s1"}, {"title", "new"}}, {{"note_id", "s2"}}});

    GetParam().inject(server());
    EXPECT_FALSE(pullCommon());
    EXPECT_EQ(watermark(Kind::Common), mark);
    EXPECT_EQ(storedNote("s1")->title, "old");
    EXPECT_FALSE(storedNote("s2"));

    // With the mark unmoved, the repeated pull asks from the same point and receives both records.
    // Had the failed pull advanced it, they would be lost to this device.
    server().clearFaults();
    ASSERT_TRUE(pullCommon());
    EXPECT_EQ(storedNote("s1")->title, "new");
    EXPECT_TRUE(storedNote("s2"));
}

INSTANTIATE_TEST_SUITE_P(Cases, WatermarkPullFailure,
                         ::testing::Values(FailureCase{"Refused",
                                                       [](qx::server::NotesServer& s) {
                                                           PathFault fault;
                                                           // The server answers, but with an error code.
                                                           fault.code = "ServerError";
                                                           s.setFault("/common_notes", fault);
                                                       }},
                                           FailureCase{"Unreachable",
                                                       [](qx::server::NotesServer& s) {
                                                           PathFault fault;
                                                           // Fails at the HTTP level through the status alone,
                                                           // with no error code set.
                                                           fault.httpStatus = 503;
                                                           s.setFault("/common_notes", fault);
                                                       }},
                                           FailureCase{"ListOfWrongType",
                                                       [](qx::server::NotesServer& s) {
                                                           // The request succeeds but its "notes" field has the
                                                           // wrong type, so the reply must be checked before
                                                           // anything is stored. This affects the next reply
                                                           // only.
                                                           s.corruptNextReply(
                                                               "/common_notes", "notes",
                                                               ReplyCorruption::WrongType);
                                                       }},
                                           FailureCase{"ReplyLostAfterCommit",
                                                       [](qx::server::NotesServer& s) {
                                                           PathFault fault;
                                                           // The server completes the request but the client
                                                           // never gets the answer, which must count as a
                                                           // failure.
                                                           fault.dropReplyAfterCommit = true;
                                                           s.setFault("/common_notes", fault);
                                                       }}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
