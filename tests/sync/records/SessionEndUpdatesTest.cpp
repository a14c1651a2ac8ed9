#include "RecordsFixture.h"

#include "model/QXAccountTools.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXTodoRequestModel.h"
#include "sync/QXOutboxSender.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The end of a session and the updates of a record taking turns: a forced logout sends no
// update that was waiting, nor any the open screens store as it runs; the rows stay changed
// and the next sign-in of the account pushes them. A session reply to a request made under an
// account that is no longer the signed-in one logs nobody out.
namespace {

using qx::server::PathFault;

constexpr const char* kItemPath = "/upgrade/todo_chunk";

std::string body(const std::string& text) {
    return "{\"text\":\"" + text + "\"}";
}

class SessionEndUpdates : public RecordsTest {
protected:
    void SetUp() override {
        RecordsTest::SetUp();
        itemId_ = createItem();
        ASSERT_FALSE(itemId_.empty());
        server().resetRequestCounts();
    }

    std::string createItem() {
        auto note = std::make_shared<QXTodoModel>();
        note->title = "list";
        Completion<bool, const qx::Value&, QXTodoRequestModel::NotePtr> made;
        QXTodoRequestModel::loadTodoCreateTodoModel(note, made.block());
        if (!waitUntil([&] { return made.done(); }) || !made.get<0>()) return {};
        auto item = std::make_shared<QXTodoChunksModel>();
        item->note_id = note->note_id;
        item->setContent(body("first"));
        Completion<bool, QXTodoRequestModel::ItemPtr> created;
        QXTodoRequestModel::loadTodoChunkCreateChunkModel(item, created.block());
        if (!waitUntil([&] { return created.done(); }) || !created.get<0>()) return {};
        return item->chunk_id;
    }
    std::shared_ptr<QXTodoChunksModel> row() const {
        return QXTodoChunksModel::searchSingleWithWhere(
            DBWhere("chunk_id = ?", {qx::Value(itemId_)}));
    }
    // An update from a fresh copy of the row, as each save of the editor sends one.
    void update(const std::string& text) {
        auto item = row();
        ASSERT_TRUE(item);
        item->setContent(body(text));
        QXTodoRequestModel::loadTodoChunkUpdateChunkModel(item, nullptr);
    }
    std::optional<std::pair<std::string, bool>> stored() const {
        auto item = row();
        if (!item) return std::nullopt;
        return std::pair{item->content(), item->isUpdate != 0};
    }
    std::string onServer() {
        const auto content = server().record("todo_chunk", userId(), itemId_)["content"];
        return content.is_string() ? content.get<std::string>() : std::string();
    }
    // The autosave's update on its way (the server holds its reply) and an edit's update
    // waiting behind it.
    void autosaveOnItsWayAndEditWaiting() {
        PathFault held;
        held.delay = std::chrono::minutes(1); // until released
        held.times = 1;
        server().setFault(kItemPath, held);
        update("autosaved");
        ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
        update("typed");
        ASSERT_EQ(QXOutboxSender::waiting(), 1u);
    }
    // After the account signed in again: the row holds `text`, pending, and a push sends it.
    void expectPushedAfterSignIn(const std::string& text) {
        EXPECT_EQ(stored(), std::pair(body(text), true));
        bool pushed = false;
        // A push that met the autosave the server wrote after the logout fetches it (this
        // device's own text) and ends NO; the next push sends the edit over it.
        for (int round = 0; round < 2 && !pushed; ++round) {
            Completion<bool> push;
            QXTodoRequestModel::loadSncLocalDispatchTodoChunksCompleteBlock(push.block());
            ASSERT_TRUE(waitUntil([&] { return push.done(); }));
            pushed = push.get<0>();
        }
        EXPECT_TRUE(pushed);
        EXPECT_EQ(onServer(), body(text));
        EXPECT_EQ(stored(), std::pair(body(text), false));
    }

private:
    std::string itemId_;
};

TEST_F(SessionEndUpdates, AForcedLogoutSendsNeitherTheWaitingUpdateNorWhatTheScreensStore) {
    const std::string session = sessionId();
    autosaveOnItsWayAndEditWaiting();
    // The editor stores its text when the screens are asked to, as the logout runs.
    hooks->setOnScreenStore([this] { update("stored at logout"); });
    server().expireSession(session);
    Completion<qx::Value> replied;
    Completion<qx::Error> failed;
    QXHttpsRequest::get(url("/user"), qx::Value(), qx::Dictionary(), true, replied.block(),
                        failed.block());
    ASSERT_TRUE(waitUntil([&] { return failed.done(); }));
    ASSERT_EQ(hooks->screenStores(), 1);
    server().releaseHeldReplies();
    ASSERT_TRUE(runUntilIdle());
    settle();
    EXPECT_EQ(QXOutboxSender::waiting(), 0u);
    EXPECT_EQ(server().requestSessions(kItemPath), std::vector<std::string>{session});
    EXPECT_EQ(hooks->alerts().size(), 1u);

    ASSERT_TRUE(hooks->pressAlertButton());
    settle();
    ASSERT_TRUE(signIn());
    expectPushedAfterSignIn("stored at logout");
    EXPECT_EQ(hooks->alerts().size(), 1u);
}

// A session reply to a request made under another account than the one signed in when the
// reply comes (or made by nobody signed in) ends that request only.
struct LeftAccountCase {
    const char* name;
    bool signedInWhenSent;      // else signed out (a request left after a logout)
    bool otherSignsInMeanwhile; // before the reply comes
};

void PrintTo(const LeftAccountCase& c, std::ostream* out) {
    *out << c.name;
}

class SessionReplyOfALeftAccount : public SessionEndUpdates,
                                   public testing::WithParamInterface<LeftAccountCase> {};

TEST_P(SessionReplyOfALeftAccount, LogsNobodyOut) {
    const LeftAccountCase& c = GetParam();
    PathFault held; // the session is checked once released
    held.holdBeforeEndpoint = true;
    held.delay = std::chrono::minutes(1);
    held.times = 1;
    server().setFault("/user", held);
    if (c.signedInWhenSent)
        server().expireSession(sessionId());
    else
        QXAccountTools::removeAccount();
    Completion<qx::Value> replied;
    Completion<qx::Error> failed;
    QXHttpsRequest::get(url("/user"), qx::Value(), qx::Dictionary(), true, replied.block(),
                        failed.block());
    ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
    if (c.otherSignsInMeanwhile) {
        ASSERT_TRUE(signInAs("13800138001", password));
    }
    const std::string signedInNow = sessionId();
    server().releaseHeldReplies();
    ASSERT_TRUE(waitUntil([&] { return failed.done() || replied.done(); }));
    settle();
    ASSERT_TRUE(failed.done());
    EXPECT_EQ(failed.get<0>().code, QXHttpsRequest::SessionEnded);
    EXPECT_EQ(sessionId(), signedInNow);
    EXPECT_EQ(QXAccountTools::shouldHaveAccount(), c.otherSignsInMeanwhile);
    EXPECT_FALSE(QXHttpsRequest::forcedLogoutInProgress());
    EXPECT_TRUE(hooks->alerts().empty());
    EXPECT_EQ(hooks->screenStores(), 0);
}

const LeftAccountCase kLeftAccountCases[] = {
    {"signed in when sent, another account signed in meanwhile", true, true},
    {"signed out when sent, another account signed in meanwhile", false, true},
    {"signed out when sent, nobody signed in meanwhile", false, false},
};

std::string caseName(const testing::TestParamInfo<LeftAccountCase>& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionReplyOfALeftAccount, testing::ValuesIn(kLeftAccountCases),
                         caseName);

} // namespace
