// Share requests against the notes server: create, modify, details, unshare one or a batch,
// pages and a cursor chain.
#include "sync/support/SyncTestFixture.h"

#include "model/QXShareModel.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXServerReply.h"
#include "sync/QXShareRequestModel.h"

using namespace qx;
using namespace qx::test;

namespace {

using Reply = Completion<Value, bool>;

// Creates, changes, lists and removes shares of three seeded notes through the share requests, and
// checks what their blocks receive. Each request goes through run, which waits for the answer and
// insists on exactly one call; create and count build on it. The server keeps the shares between
// the requests of a test, so later steps rely on what earlier ones created or removed. Request
// counts show how many calls a batch or a cursor chain needed.
class ShareRequests : public SyncTestFixture {
protected:
    void SetUp() override {
        SyncTestFixture::SetUp();
        ASSERT_TRUE(signIn());
        // The shares below are made for these notes, so the setup stops unless all three were
        // stored.
        ASSERT_EQ(server->seed("common_note", userId,
                               nlohmann::json::array({{{"note_id", "n1"}, {"title", "甲"}},
                                                      {{"note_id", "n2"}, {"title", "乙"}},
                                                      {{"note_id", "n3"}, {"title", "丙"}}})),
                  3);
    }

    // Takes a function that starts a request with the given block, so one helper serves requests
    // with different parameters. It goes idle after the first answer, so that a second call of the
    // block would be counted too.
    Reply run(const std::function<void(QXShareRequestModel::ReplyOkBlock)>& request) {
        Reply done;
        request(done.block());
        EXPECT_TRUE(runUntil([&] { return done.done(); }));
        EXPECT_TRUE(runUntilIdle());
        EXPECT_EQ(done.calls, 1);
        return done;
    }

    std::string create(const std::string& noteId) {
        QXShareModel share;
        share.note_id = noteId;
        share.note_title = "title of " + noteId;
        share.note_type = "common_note";
        share.share_type = "public";
        share.validity_type = "permanent";
        auto done =
            run([&](auto block) { QXShareRequestModel::loadShareCareteShareModel(share, block); });
        EXPECT_TRUE(done.get<1>());
        EXPECT_FALSE(done.get<0>()["data"]["share_link"].stringOr().empty());
        return done.get<0>()["data"]["share_id"].stringOr();
    }

    std::int64_t count(const std::string& state = "all") {
        auto page =
            run([&](auto block) { QXShareRequestModel::loadSharePage(1, 20, state, block); });
        // A failed page gives -1, which cannot be mistaken for a list without shares.
        return page.get<1>() ? page.get<0>()["data"]["count"].int64Or(-1) : -1;
    }
};

TEST_F(ShareRequests, CreateModifyAndReadOneShare) {
    std::string id = create("n1");
    ASSERT_FALSE(id.empty());

    // Names the share by its id and leaves note_id unset. The details read later must still say
    // "n1", so a change may not wipe the note.
    QXShareModel change;
    change.share_id = id;
    change.share_type = "private";
    change.access_pwd = "ab12";
    change.validity_type = "default_duration";
    change.validity_duration = "7d";
    auto modified =
        run([&](auto block) { QXShareRequestModel::loadShareModifyShareModel(change, block); });
    EXPECT_TRUE(modified.get<1>());

    auto details =
        run([&](auto block) { QXShareRequestModel::loadShareDetailsShare_id(id, block); });
    ASSERT_TRUE(details.get<1>());
    // The details go through the model's own conversion, which checks that its field names match
    // those of the reply.
    auto share = QXShareModel::kv_objectWithKeyValues(details.get<0>()["data"]);
    ASSERT_TRUE(share);
    EXPECT_EQ(share->share_type, "private");
    EXPECT_EQ(share->access_pwd, "ab12");
    EXPECT_EQ(share->validity_duration, "7d");
    EXPECT_EQ(share->note_id, "n1");
    EXPECT_TRUE(hooks->toasts().empty());
}

TEST_F(ShareRequests, UnshareOneAndABatch) {
    std::string a = create("n1"), b = create("n2"), c = create("n3");
    EXPECT_EQ(count(), 3);
    auto one = run([&](auto block) { QXShareRequestModel::loadShareDeleteShare_id(a, block); });
    EXPECT_TRUE(one.get<1>());
    EXPECT_EQ(count(), 2);
    // Clears the counts of the earlier requests, so that the 1 expected below stands for this
    // batch: two shares, one request.
    server->resetRequestCounts();
    auto batch = run([&](auto block) {
        QXShareRequestModel::loadShareBatchDeleteShares(
            Array{Value(Dictionary{{"share_id", Value(b)}}),
                  Value(Dictionary{{"share_id", Value(c)}})},
            block);
    });
    EXPECT_TRUE(batch.get<1>());
    EXPECT_EQ(server->requestCount("/note/batch_unshare"), 1);
    EXPECT_EQ(count(), 0);
}

TEST_F(ShareRequests, PagesAndAThreePageCursorChain) {
    for (const char* note : {"n1", "n2", "n3"})
        ASSERT_FALSE(create(note).empty());
    // Three shares at two to a page leave one for page 2, while "count" still gives the total of
    // 3.
    auto page = run([&](auto block) { QXShareRequestModel::loadSharePage(2, 2, "valid", block); });
    ASSERT_TRUE(page.get<1>());
    EXPECT_EQ(page.get<0>()["data"]["count"].int64Or(), 3);
    EXPECT_EQ(page.get<0>()["data"]["shares"].count(), 1u);

    server->resetRequestCounts();
    // With a limit of 1, three shares take three requests, each continuing from the cursor before
    // it. The block hears once, with the last page: "more" is false and "shares" holds one entry,
    // not all three.
    auto chain =
        run([&](auto block) { QXShareRequestModel::loadShareWholeCursor("", 1, "all", block); });
    EXPECT_EQ(server->requestCount("/note/list_shares"), 3);
    ASSERT_TRUE(chain.get<1>());
    // The fallback is true, so a reply without "more" fails here instead of passing as the end of
    // the chain.
    EXPECT_FALSE(chain.get<0>()["more"].boolOr(true));
    EXPECT_EQ(chain.get<0>()["shares"].count(), 1u);
}

TEST_F(ShareRequests, RefusalsReportNilAndNoOnce) {
    QXShareModel share;
    share.note_id = "n1";
    share.note_type = "common_note";
    share.share_type = "private";
    share.access_pwd = "bad password";
    share.validity_type = "permanent";
    auto refused =
        run([&](auto block) { QXShareRequestModel::loadShareCareteShareModel(share, block); });
    EXPECT_FALSE(refused.get<1>());
    EXPECT_TRUE(refused.get<0>().isNil());
    ASSERT_EQ(hooks->toasts().size(), 1u);
    // The toast must be the server's own message, not the one shown for a malformed reply.
    EXPECT_NE(hooks->toasts()[0], QXServerReply::kInvalidReplyMessage);

    // Success replies lacking what the request reads.
    struct Case {
        const char* path;
        const char* key;
        std::function<void(QXShareRequestModel::ReplyOkBlock)> request;
    };
    // With an acceptable password, the damaged reply is the only reason left for the create
    // request to fail. The table's functions hold share by reference and send this value.
    share.access_pwd = "ab12";
    const std::vector<Case> cases = {
        {"/note/share", "data",
         [&](auto block) { QXShareRequestModel::loadShareCareteShareModel(share, block); }},
        {"/note/page_shares", "data",
         [&](auto block) { QXShareRequestModel::loadSharePage(1, 20, "all", block); }},
        {"/note/list_shares", "more",
         [&](auto block) { QXShareRequestModel::loadShareWholeCursor("", 20, "all", block); }},
    };
    for (const auto& c : cases) {
        // Three requests with two kinds of damage make six runs. The damage applies to the next
        // reply only, so it is set again before each run.
        for (auto how : {server::ReplyCorruption::MissingKey, server::ReplyCorruption::WrongType}) {
            SCOPED_TRACE(c.path);
            server->corruptNextReply(c.path, c.key, how);
            auto done = run(c.request);
            EXPECT_FALSE(done.get<1>());
            EXPECT_TRUE(done.get<0>().isNil());
            // Here the refusal came from the client: the reply reported success but lacked what
            // the request reads.
            EXPECT_EQ(hooks->toasts().back(), QXServerReply::kInvalidReplyMessage);
        }
    }

    // Offline: (nil, NO), nothing shown.
    std::size_t toasts = hooks->toasts().size();
    QXHttpsRequest::resetConnections();
    // Nothing in this test can reach the server after this, so the offline check has to stay last.
    server->stop();
    auto offline =
        run([&](auto block) { QXShareRequestModel::loadSharePage(1, 20, "all", block); });
    EXPECT_FALSE(offline.get<1>());
    EXPECT_EQ(hooks->toasts().size(), toasts);
}

} // namespace
