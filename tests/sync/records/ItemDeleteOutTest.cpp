#include "RecordsFixture.h"

#include "NotesServer.h"
#include "model/QXAccountTools.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXTimelineRequestModel.h"
#include "sync/QXTodoRequestModel.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// An item's delete (to-do and timeline items alike) marks its row before it leaves. An answer
// decides at once; a delete that got none (cut off by a logout or the quit, its reply lost)
// leaves the row marked with what the screen stored on it meanwhile, and the next push sends
// the delete again: the row goes whether the server deletes the item now or had deleted it
// already, and only a refusal brings it back (its typing then sent). Before, a timeline item's
// typing went out as an update, the server answered "NoteNotFound", and the push made the
// deleted item a new one; an item whose delete never reached the server came back silently.
namespace {

using qx::server::PathFault;

std::string body(const std::string& text) {
    return "{\"text\":\"" + text + "\"}";
}

// What the tests need of each item kind.
struct TodoItems {
    using R = QXTodoRequestModel;
    using Note = QXTodoModel;
    using Item = QXTodoChunksModel;
    static constexpr const char* kItemPath = "/upgrade/todo_chunk";
    static constexpr const char* kServerKind = "todo_chunk";
    static constexpr auto createNote = &R::loadTodoCreateTodoModel;
    static constexpr auto createItem = &R::loadTodoChunkCreateChunkModel;
    static constexpr auto push = &R::loadSncLocalDispatchTodoChunksCompleteBlock;
    static constexpr const char* kPullPath = "/upgrade/todo_chunks";
    static constexpr auto pull = &R::loadLatestTodoChunksCompleteBlock;
};
struct TimelineItems {
    using R = QXTimelineRequestModel;
    using Note = QXTimelineModel;
    using Item = QXTimelineChunksModel;
    static constexpr const char* kItemPath = "/timeline_chunk";
    static constexpr const char* kServerKind = "timeline_chunk";
    static constexpr auto createNote = &R::loadTimelineCreateTimelineModel;
    static constexpr auto createItem = &R::loadTimelineChunkCreateChunkModel;
    static constexpr auto push = &R::loadSncLocalDispatchTimelineChunksCompleteBlock;
    static constexpr const char* kPullPath = "/timeline_chunks";
    static constexpr auto pull = &R::loadLatestTimelineChunksCompleteBlock;
};

template <class K> class ItemDeleteOut : public RecordsTest {
protected:
    using Item = typename K::Item;
    using ItemPtr = std::shared_ptr<Item>;
    static constexpr const char* kItemPath = K::kItemPath;

    void SetUp() override {
        RecordsTest::SetUp();
        auto note = std::make_shared<typename K::Note>();
        note->title = "list";
        Completion<bool, const qx::Value&, std::shared_ptr<typename K::Note>> made;
        K::createNote(note, made.block());
        ASSERT_TRUE(waitUntil([&] { return made.done(); }));
        ASSERT_TRUE(made.template get<0>());
        noteId = note->note_id;
    }
    ItemPtr makeItem(const std::string& text) {
        auto item = std::make_shared<Item>();
        item->note_id = noteId;
        item->setContent(body(text));
        Completion<bool, ItemPtr> created;
        K::createItem(item, created.block());
        EXPECT_TRUE(waitUntil([&] { return created.done(); }));
        EXPECT_TRUE(created.template get<0>());
        return item;
    }
    ItemPtr row(const ItemPtr& item) const {
        return Item::searchSingleWithWhere(DBWhere(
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
        return server().record(K::kServerKind, userId(), item->chunk_id);
    }
    int itemsOnServer() { return server().recordCount(K::kServerKind, userId()); }
    bool push() {
        Completion<bool> pushed;
        K::push(pushed.block());
        return waitUntil([&] { return pushed.done(); }) && pushed.template get<0>();
    }
    Completion<bool, const qx::Value&> startDelete(const ItemPtr& item) {
        Completion<bool, const qx::Value&> calls;
        K::R::loadDeleteChunkModel(item, calls.block());
        return calls;
    }
    // The row is marked by a delete no answer has decided yet.
    static bool isDeleteOpen(const Item& item) {
        return Item::rowCountWithWhere(
                   DBWhere("note_id = ? and chunk_id = ? and delete_at <> 0",
                           {qx::Value(item.note_id), qx::Value(item.chunk_id)})) > 0;
    }
    std::string noteId;
};

using Kinds = ::testing::Types<TodoItems, TimelineItems>;
TYPED_TEST_SUITE(ItemDeleteOut, Kinds);

TYPED_TEST(ItemDeleteOut, AnAnswerDecidesAtOnce) {
    struct Case {
        const char* name;
        std::optional<std::string> code; // the server's refusal
        int httpStatus;
        bool gone;
        const char* toast;
        // A refusal without words (an HTTP error) decides nothing: the user's delete stands.
        bool staysMarked = false;
    };
    const Case cases[] = {
        {"deleted", std::nullopt, 0, true, nullptr},
        {"refused", std::string("NoPermission"), 0, false, "不允许"},
        {"server out of reach", std::nullopt, 503, false, QXRecordRequest::kUnreachableMessage,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = this->makeItem(c.name);
        PathFault fault;
        fault.code = c.code;
        fault.msg = "不允许";
        fault.httpStatus = c.httpStatus;
        fault.times = 1;
        if (c.code || c.httpStatus) this->server().setFault(TestFixture::kItemPath, fault);
        const std::size_t toastsBefore = this->toasts().size();
        auto calls = this->startDelete(item);
        // Marked while on its way: left out of the lists.
        EXPECT_TRUE(this->isDeleteOpen(*item));
        this->awaitOnce(calls);
        EXPECT_EQ(calls.template get<0>(), c.gone);
        EXPECT_EQ(this->isDeleteOpen(*item), c.staysMarked);
        auto stored = this->row(item);
        if (c.gone) {
            EXPECT_FALSE(stored);
            EXPECT_EQ(this->toasts().size(), toastsBefore);
        } else {
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->delete_at != 0, c.staysMarked);
            ASSERT_EQ(this->toasts().size(), toastsBefore + 1);
            EXPECT_EQ(this->toasts().back(), c.toast);
        }
        this->server().clearFaults();
    }
}

TYPED_TEST(ItemDeleteOut, ADeleteCutOffIsSentAgainByTheNextPush) {
    using Cut = RecordsTest::Cut;
    struct Case {
        const char* name;
        Cut cut;
        bool reachedServer; // the server deleted the item; else the delete never took effect
        bool againRefused;  // the delete the push sends again is refused
    };
    const Case cases[] = {
        {"退出, deleted on the server", Cut::SignOut, true, false},
        {"退出, never deleted on the server", Cut::SignOut, false, false},
        {"forced logout, deleted on the server", Cut::ForcedLogout, true, false},
        {"forced logout, never deleted on the server", Cut::ForcedLogout, false, false},
        {"quit, deleted on the server", Cut::Quit, true, false},
        {"quit, never deleted on the server", Cut::Quit, false, false},
        // The connection closes without an answer: no logout, but no answer either (the
        // user hears that the network failed).
        {"reply lost, deleted on the server", Cut::ReplyLost, true, false},
        {"退出, never deleted, sent again and refused", Cut::SignOut, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = this->makeItem("item");
        const int itemsBefore = this->itemsOnServer();
        PathFault held;
        if (!c.reachedServer) {
            // Answered instead of running the endpoint, and the answer waits: the item stays.
            held.code = "NoPermission";
            held.msg = "不允许";
        }
        held.delay = std::chrono::minutes(10); // the endpoint has run; the answer waits
        if (c.cut == Cut::ReplyLost) {
            held.delay = {};
            held.dropReplyAfterCommit = true;
        }
        held.times = 1;
        this->server().setFault(TestFixture::kItemPath, held);
        const std::size_t toastsBefore = this->toasts().size();
        auto calls = this->startDelete(item);
        if (c.cut != Cut::ReplyLost)
            ASSERT_TRUE(this->waitUntil([&] { return this->server().heldReplies() == 1; }));
        this->storeTyping(item, "typed");
        this->cutOff(c.cut);
        this->awaitOnce(calls);
        EXPECT_FALSE(calls.template get<0>());
        if (c.cut == Cut::ReplyLost) {
            ASSERT_EQ(this->toasts().size(), toastsBefore + 1);
            EXPECT_EQ(this->toasts().back(), QXRecordRequest::kUnreachableMessage);
        } else {
            EXPECT_EQ(this->toasts().size(), toastsBefore);
        }
        this->server().releaseHeldReplies();
        this->server().clearFaults();
        ASSERT_TRUE(this->runUntilIdle());
        this->settle();

        // The next start (after a sign-in): the push sends the delete again first.
        if (!QXAccountTools::account()) ASSERT_TRUE(this->signIn());
        auto marked = this->row(item);
        ASSERT_TRUE(marked);
        EXPECT_NE(marked->delete_at, 0);
        EXPECT_EQ(marked->content(), body("typed"));
        if (c.againRefused) {
            PathFault refused;
            refused.code = "NoPermission";
            refused.msg = "不允许再删除";
            refused.times = 1;
            this->server().setFault(TestFixture::kItemPath, refused);
        }
        const std::size_t toastsBeforePush = this->toasts().size();
        ASSERT_TRUE(this->push());
        auto stored = this->row(item);
        if (!c.againRefused) {
            EXPECT_FALSE(stored);
            EXPECT_NE(this->onServer(item).value("delete_at", std::int64_t(0)), 0);
            // No item made again from the typing.
            EXPECT_EQ(this->itemsOnServer(), itemsBefore);
            EXPECT_EQ(this->toasts().size(), toastsBeforePush);
        } else {
            // Only a refusal brings the item back, told, and its typing goes with the push.
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->delete_at, 0);
            EXPECT_EQ(stored->isUpdate, 0);
            EXPECT_EQ(this->onServer(item).value("content", std::string()), body("typed"));
            ASSERT_EQ(this->toasts().size(), toastsBeforePush + 1);
            EXPECT_EQ(this->toasts().back(), "不允许再删除");
        }
        // Settled: the next push has nothing to send.
        this->server().clearFaults();
        this->server().resetRequestCounts();
        ASSERT_TRUE(this->push());
        EXPECT_EQ(this->server().requestCount(TestFixture::kItemPath), 0);
    }
}

TYPED_TEST(ItemDeleteOut, APushWhileTheDeleteIsOnItsWaySendsNothingOfTheItem) {
    auto item = this->makeItem("item");
    PathFault held;
    held.holdBeforeEndpoint = true;
    held.delay = std::chrono::minutes(10);
    held.times = 1;
    this->server().setFault(TestFixture::kItemPath, held);
    auto calls = this->startDelete(item);
    ASSERT_TRUE(this->waitUntil([&] { return this->server().heldReplies() == 1; }));
    // An edit stored before the delete, still unsent: an update after the delete would find
    // the item gone and make it a new one.
    this->storeTyping(item, "typed before");
    this->server().resetRequestCounts();
    EXPECT_TRUE(this->push());
    EXPECT_EQ(this->server().requestCount(TestFixture::kItemPath), 0);
    this->server().releaseHeldReplies();
    this->awaitOnce(calls);
    EXPECT_TRUE(calls.template get<0>());
    EXPECT_FALSE(this->row(item));
    ASSERT_TRUE(this->push());
    EXPECT_EQ(this->itemsOnServer(), 1);
}

// An item deleted here, its delete answered after a pull of items read it live: merged late,
// that pull does not bring the item back (it once did).
TYPED_TEST(ItemDeleteOut, APullReadBeforeTheDeleteDoesNotBringItBack) {
    auto item = this->makeItem("deleted here");
    PathFault hold;
    hold.delay = std::chrono::minutes(1);
    hold.times = 1;
    this->server().setFault(TypeParam::kPullPath, hold);
    Completion<bool> pulled;
    TypeParam::pull(pulled.block());
    ASSERT_TRUE(this->waitUntil([&] { return this->server().heldReplies() == 1; }));
    auto deleted = this->startDelete(item);
    ASSERT_TRUE(this->waitUntil([&] { return deleted.done(); }));
    ASSERT_TRUE(deleted.template get<0>());
    ASSERT_FALSE(this->row(item));
    this->server().releaseHeldReplies();
    ASSERT_TRUE(this->waitUntil([&] { return pulled.done(); }));
    EXPECT_FALSE(this->row(item)) << "the deleted item came back";
    EXPECT_EQ(this->onServer(item).value("delete_at", std::int64_t{0}) != 0, true);
}

} // namespace
