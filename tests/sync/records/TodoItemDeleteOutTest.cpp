#include "RecordsFixture.h"

#include "NotesServer.h"
#include "model/QXAccountTools.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "platform/net/URLError.h"
#include "sync/QXAccountRequests.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXTodoRequestModel.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// A to-do item's delete marks its row before it leaves. An answer decides at once; a delete
// that got none (cut off by a logout or the quit, its reply lost) leaves the row marked with
// what the screen stored on it meanwhile, and the next push asks the server: the row goes when the
// item is gone there, and stands again (its typing sent) when the server still has it. Before, the
// typing went out as an update, the server answered "NoteNotFound", and the push made the
// deleted item a new one.
namespace {

using qx::server::PathFault;
using ItemPtr = QXTodoRequestModel::ItemPtr;

constexpr const char* kItemPath = "/upgrade/todo_chunk";

std::string body(const std::string& text) {
    return "{\"text\":\"" + text + "\"}";
}

class TodoItemDeleteOut : public RecordsTest {
protected:
    void SetUp() override {
        RecordsTest::SetUp();
        auto note = std::make_shared<QXTodoModel>();
        note->title = "list";
        Completion<bool, const qx::Value&, QXTodoRequestModel::NotePtr> made;
        QXTodoRequestModel::loadTodoCreateTodoModel(note, made.block());
        ASSERT_TRUE(waitUntil([&] { return made.done(); }));
        ASSERT_TRUE(made.get<0>());
        noteId = note->note_id;
    }
    ItemPtr makeItem(const std::string& text) {
        auto item = std::make_shared<QXTodoChunksModel>();
        item->note_id = noteId;
        item->setContent(body(text));
        Completion<bool, ItemPtr> created;
        QXTodoRequestModel::loadTodoChunkCreateChunkModel(item, created.block());
        EXPECT_TRUE(waitUntil([&] { return created.done(); }));
        EXPECT_TRUE(created.get<0>());
        return item;
    }
    ItemPtr row(const ItemPtr& item) const {
        return QXTodoChunksModel::searchSingleWithWhere(DBWhere(
            "note_id = ? and chunk_id = ?", {qx::Value(item->note_id), qx::Value(item->chunk_id)}));
    }
    // What the screen does with the typing it held for the item: onto the row, pending, unsent.
    void storeTyping(const ItemPtr& item, const std::string& text) {
        auto stored = row(item);
        ASSERT_TRUE(stored);
        stored->setContent(body(text));
        stored->isUpdate = 1;
        ASSERT_TRUE(stored->updateToDB());
    }
    nlohmann::json onServer(const ItemPtr& item) {
        return server().record("todo_chunk", userId(), item->chunk_id);
    }
    bool push() {
        Completion<bool> pushed;
        QXTodoRequestModel::loadSncLocalDispatchTodoChunksCompleteBlock(pushed.block());
        return waitUntil([&] { return pushed.done(); }) && pushed.get<0>();
    }
    Completion<bool, const qx::Value&> startDelete(const ItemPtr& item) {
        Completion<bool, const qx::Value&> calls;
        QXTodoRequestModel::loadDeleteChunkModel(item, calls.block());
        return calls;
    }

    std::string noteId;
};

TEST_F(TodoItemDeleteOut, AnAnswerDecidesAtOnce) {
    struct Case {
        const char* name;
        std::optional<std::string> code; // the server's refusal
        int httpStatus;
        bool gone;
        const char* toast;
    };
    const Case cases[] = {
        {"deleted", std::nullopt, 0, true, nullptr},
        {"refused", std::string("NoPermission"), 0, false, "不允许"},
        {"server out of reach", std::nullopt, 503, false, QXRecordRequest::kUnreachableMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = makeItem(c.name);
        PathFault fault;
        fault.code = c.code;
        fault.msg = "不允许";
        fault.httpStatus = c.httpStatus;
        fault.times = 1;
        if (c.code || c.httpStatus) server().setFault(kItemPath, fault);
        const std::size_t toastsBefore = toasts().size();
        auto calls = startDelete(item);
        // Marked while on its way: left out of the lists.
        EXPECT_TRUE(QXTodoRequestModel::isChunkDeleteOpen(*item));
        awaitOnce(calls);
        EXPECT_EQ(calls.get<0>(), c.gone);
        EXPECT_FALSE(QXTodoRequestModel::isChunkDeleteOpen(*item));
        auto stored = row(item);
        if (c.gone) {
            EXPECT_FALSE(stored);
            EXPECT_EQ(toasts().size(), toastsBefore);
        } else {
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->delete_at, 0);
            ASSERT_EQ(toasts().size(), toastsBefore + 1);
            EXPECT_EQ(toasts().back(), c.toast);
        }
        server().clearFaults();
    }
}

TEST_F(TodoItemDeleteOut, ADeleteCutOffIsSettledByTheNextPush) {
    enum class Cut { SignOut, ForcedLogout, Quit, ReplyLost };
    struct Case {
        const char* name;
        Cut cut;
        bool serverDeletes; // else it refuses
    };
    const Case cases[] = {
        {"退出, deleted on the server", Cut::SignOut, true},
        {"退出, refused by the server", Cut::SignOut, false},
        {"forced logout, deleted on the server", Cut::ForcedLogout, true},
        {"forced logout, refused by the server", Cut::ForcedLogout, false},
        {"quit, deleted on the server", Cut::Quit, true},
        {"quit, refused by the server", Cut::Quit, false},
        // The connection closes without an answer: no logout, but no answer either (the
        // user hears that the network failed).
        {"reply lost, deleted on the server", Cut::ReplyLost, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = makeItem("item");
        const int itemsOnServer = server().recordCount("todo_chunk", userId());
        PathFault held;
        if (!c.serverDeletes) {
            held.code = "NoPermission";
            held.msg = "不允许";
        }
        held.delay = std::chrono::minutes(10); // the endpoint has run; the answer waits
        if (c.cut == Cut::ReplyLost) {
            held.delay = {};
            held.dropReplyAfterCommit = true;
        }
        held.times = 1;
        server().setFault(kItemPath, held);
        const std::size_t toastsBefore = toasts().size();
        auto calls = startDelete(item);
        if (c.cut != Cut::ReplyLost)
            ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
        storeTyping(item, "typed");
        switch (c.cut) {
        case Cut::SignOut:
            QXAccountRequests::endLeavingAccount(
                qx::makeURLError(qx::URLErrorCancelled, std::nullopt, "The account signed out."));
            QXAccountTools::removeAccount();
            break;
        case Cut::ForcedLogout: {
            server().expireSession(sessionId());
            Completion<qx::Value> replied;
            Completion<qx::Error> failed;
            QXHttpsRequest::get(url("/user"), qx::Value(), qx::Dictionary(), true, replied.block(),
                                failed.block());
            ASSERT_TRUE(waitUntil([&] { return hooks->openAlerts() == 1; }));
            ASSERT_TRUE(hooks->pressAlertButton());
            break;
        }
        case Cut::Quit:
            QXHttpsRequest::cancelAllRequest();
            break;
        case Cut::ReplyLost:
            break;
        }
        awaitOnce(calls);
        EXPECT_FALSE(calls.get<0>());
        if (c.cut == Cut::ReplyLost) {
            ASSERT_EQ(toasts().size(), toastsBefore + 1);
            EXPECT_EQ(toasts().back(), QXRecordRequest::kUnreachableMessage);
        } else {
            EXPECT_EQ(toasts().size(), toastsBefore);
        }
        server().releaseHeldReplies();
        server().clearFaults();
        ASSERT_TRUE(runUntilIdle());
        settle();

        // The next start (after a sign-in): the push asks the server first.
        if (!QXAccountTools::account()) ASSERT_TRUE(signIn());
        auto marked = row(item);
        ASSERT_TRUE(marked);
        EXPECT_NE(marked->delete_at, 0);
        EXPECT_EQ(marked->content(), body("typed"));
        ASSERT_TRUE(push());
        auto stored = row(item);
        if (c.serverDeletes) {
            EXPECT_FALSE(stored);
            EXPECT_NE(onServer(item).value("delete_at", std::int64_t(0)), 0);
            // No item made again from the typing.
            EXPECT_EQ(server().recordCount("todo_chunk", userId()), itemsOnServer);
        } else {
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->delete_at, 0);
            EXPECT_EQ(stored->isUpdate, 0);
            EXPECT_EQ(onServer(item).value("content", std::string()), body("typed"));
        }
        // Settled: the next push has nothing to ask.
        server().resetRequestCounts();
        ASSERT_TRUE(push());
        EXPECT_EQ(server().requestCount(kItemPath), 0);
    }
}

TEST_F(TodoItemDeleteOut, APushWhileTheDeleteIsOnItsWaySendsNothingOfTheItem) {
    auto item = makeItem("item");
    PathFault held;
    held.holdBeforeEndpoint = true;
    held.delay = std::chrono::minutes(10);
    held.times = 1;
    server().setFault(kItemPath, held);
    auto calls = startDelete(item);
    ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
    // An edit stored before the delete, still unsent: an update after the delete would find
    // the item gone and make it a new one.
    storeTyping(item, "typed before");
    server().resetRequestCounts();
    EXPECT_TRUE(push());
    EXPECT_EQ(server().requestCount(kItemPath), 0);
    server().releaseHeldReplies();
    awaitOnce(calls);
    EXPECT_TRUE(calls.get<0>());
    EXPECT_FALSE(row(item));
    ASSERT_TRUE(push());
    EXPECT_EQ(server().recordCount("todo_chunk", userId()), 1);
}

} // namespace
