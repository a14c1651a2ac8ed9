#include "RecordsFixture.h"

#include "NotesServer.h"
#include "sync/QXCommonRequestModel.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXOutboxSender.h"
#include "sync/QXTimelineRequestModel.h"
#include "sync/QXTodoRequestModel.h"

#include <cctype>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>

// Two updates of one record asked for one after the other while the first is on its way: the
// second leaves only once the first has ended, so the server writes them in the order they
// were made and the later body is the last word on both sides. Then field operations in
// flight while a record is saved.
namespace {

using qx::server::PathFault;

std::string body(const std::string& text) {
    return "{\"text\":\"" + text + "\"}";
}

// One kind of record, driven by content: made online, updated from a fresh copy of its row
// (as each save sends one), read back.
struct Kind {
    const char* name;
    const char* serverKind; // as the server stores it
    const char* path;       // the update's path
    // Makes a record on the server and locally; answers its id.
    std::function<std::string()> create;
    std::function<void(const std::string& id, const std::string& content,
                       std::function<void(bool)> done)>
        update;
    // The stored row's content and pending flag.
    std::function<std::optional<std::pair<std::string, bool>>(const std::string& id)> stored;
};

void PrintTo(const Kind& kind, std::ostream* out) {
    *out << kind.name;
}

// A case's name as a test name: its words joined by '_'.
template <class Info> std::string testName(const Info& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

template <class Row> std::shared_ptr<Row> rowOf(const char* key, const std::string& id) {
    return Row::searchSingleWithWhere(DBWhere(std::string(key) + " = ?", {qx::Value(id)}));
}

template <class Row>
std::optional<std::pair<std::string, bool>> contentOf(const char* key, const std::string& id) {
    auto row = rowOf<Row>(key, id);
    if (!row) return std::nullopt;
    return std::pair{row->content(), row->isUpdate != 0};
}

// The fixture's wait (spinning the main run loop), for the helpers below.
struct Loop : qx::test::SyncTestFixture {
    using SyncTestFixture::runUntil;
};
bool await(const std::function<bool()>& done) {
    return Loop::runUntil(done);
}

std::string createCommon() {
    auto note = std::make_shared<QXCommonModel>();
    note->title = "note";
    note->setContent(body("first"));
    bool ok = false, done = false;
    QXCommonRequestModel::loadCommonCreateModel(
        note, [&](bool o, const qx::Value&, auto) { ok = o, done = true; });
    return await([&] { return done; }) && ok ? note->note_id : std::string();
}

template <class Requests, class Note, class Item>
std::string createItem(void (*createNote)(std::shared_ptr<Note>, typename Requests::NoteBlock),
                       void (*create)(std::shared_ptr<Item>, typename Requests::ItemBlock)) {
    auto note = std::make_shared<Note>();
    note->title = "list";
    bool ok = false, done = false;
    createNote(note, [&](bool o, const qx::Value&, auto) { ok = o, done = true; });
    if (!await([&] { return done; }) || !ok) return {};
    auto item = std::make_shared<Item>();
    item->note_id = note->note_id;
    item->setContent(body("first"));
    ok = done = false;
    create(item, [&](bool o, auto) { ok = o, done = true; });
    return await([&] { return done; }) && ok ? item->chunk_id : std::string();
}

template <class Item>
void updateItem(void (*update)(std::shared_ptr<Item>,
                               std::function<void(bool, std::shared_ptr<Item>)>),
                const std::string& id, const std::string& content, std::function<void(bool)> done) {
    auto item = rowOf<Item>("chunk_id", id);
    item->setContent(content);
    update(item, [done](bool ok, auto) { done(ok); });
}

const Kind kKinds[] = {
    {"common note", "common_note", "/common_note", createCommon,
     [](const std::string& id, const std::string& content, std::function<void(bool)> done) {
         auto note = rowOf<QXCommonModel>("note_id", id);
         note->setContent(content);
         QXCommonRequestModel::loadUpdateCommon(
             note, [done](bool ok, const qx::Value&, auto) { done(ok); });
     },
     [](const std::string& id) { return contentOf<QXCommonModel>("note_id", id); }},
    {"to-do item", "todo_chunk", "/upgrade/todo_chunk",
     [] {
         return createItem<QXTodoRequestModel, QXTodoModel, QXTodoChunksModel>(
             QXTodoRequestModel::loadTodoCreateTodoModel,
             QXTodoRequestModel::loadTodoChunkCreateChunkModel);
     },
     [](const std::string& id, const std::string& content, std::function<void(bool)> done) {
         updateItem<QXTodoChunksModel>(QXTodoRequestModel::loadTodoChunkUpdateChunkModel, id,
                                       content, std::move(done));
     },
     [](const std::string& id) { return contentOf<QXTodoChunksModel>("chunk_id", id); }},
    {"timeline item", "timeline_chunk", "/timeline_chunk",
     [] {
         return createItem<QXTimelineRequestModel, QXTimelineModel, QXTimelineChunksModel>(
             QXTimelineRequestModel::loadTimelineCreateTimelineModel,
             QXTimelineRequestModel::loadTimelineChunkCreateChunkModel);
     },
     [](const std::string& id, const std::string& content, std::function<void(bool)> done) {
         updateItem<QXTimelineChunksModel>(
             QXTimelineRequestModel::loadTimelineChunkUpdateChunkModel, id, content,
             std::move(done));
     },
     [](const std::string& id) { return contentOf<QXTimelineChunksModel>("chunk_id", id); }},
};

class OverlappingUpdates : public RecordsTest, public testing::WithParamInterface<Kind> {
protected:
    // Sends the earlier update, held by the server as `held` says, then asks for the later
    // one: it must wait, unsent, until the earlier one has ended. Answers both outcomes.
    std::optional<std::pair<bool, bool>> laterAskedWhileEarlierHeld(const std::string& id,
                                                                    PathFault held) {
        const Kind& kind = GetParam();
        held.delay = std::chrono::minutes(1); // until released
        held.times = 1;
        server().resetRequestCounts();
        server().setFault(kind.path, held);
        std::optional<bool> earlier, later;
        kind.update(id, body("earlier"), [&](bool ok) { earlier = ok; });
        if (!waitUntil([&] { return server().heldReplies() == 1; })) return {};
        kind.update(id, body("later"), [&](bool ok) { later = ok; });
        // Asked for, not sent: a request leaves at once when it is sent.
        EXPECT_EQ(QXHttpsRequest::requestsInFlight(), 1u);
        EXPECT_EQ(QXOutboxSender::waiting(), 1u);
        settle();
        EXPECT_EQ(server().requestCount(kind.path), 1);
        EXPECT_FALSE(later.has_value());
        server().releaseHeldReplies();
        if (!waitUntil([&] { return earlier && later; }) || !runUntilIdle()) return {};
        settle();
        EXPECT_EQ(QXOutboxSender::waiting(), 0u);
        return std::pair{*earlier, *later};
    }
    std::string onServer(const std::string& id) {
        const auto content = server().record(GetParam().serverKind, userId(), id)["content"];
        return content.is_string() ? content.get<std::string>() : std::string();
    }
};

// The earlier update held before the server writes it: sent at once, the later one would be
// written first and then overwritten by the earlier body, on the server and on this device.
TEST_P(OverlappingUpdates, ALaterUpdateLeavesOnlyOnceTheEarlierIsAnswered) {
    const std::string id = GetParam().create();
    ASSERT_FALSE(id.empty());
    PathFault held;
    held.holdBeforeEndpoint = true;
    const auto outcomes = laterAskedWhileEarlierHeld(id, held);
    ASSERT_TRUE(outcomes.has_value());
    EXPECT_EQ(*outcomes, std::pair(true, true));
    EXPECT_EQ(server().requestCount(GetParam().path), 2);
    EXPECT_EQ(onServer(id), body("later"));
    EXPECT_EQ(GetParam().stored(id), std::pair(body("later"), false));
}

// The earlier update written, its reply held: the later one leaves when the reply arrives.
TEST_P(OverlappingUpdates, AnEarlierReplyHeldKeepsTheLaterUpdateWaiting) {
    const std::string id = GetParam().create();
    ASSERT_FALSE(id.empty());
    const auto outcomes = laterAskedWhileEarlierHeld(id, PathFault{});
    ASSERT_TRUE(outcomes.has_value());
    EXPECT_EQ(*outcomes, std::pair(true, true));
    EXPECT_EQ(onServer(id), body("later"));
    EXPECT_EQ(GetParam().stored(id), std::pair(body("later"), false));
}

// The earlier update fails: the later one fails with it without leaving, and its body stays
// pending for the next push.
TEST_P(OverlappingUpdates, AnEarlierFailureFailsTheWaitingUpdateWhichStaysPending) {
    const std::string id = GetParam().create();
    ASSERT_FALSE(id.empty());
    PathFault refused; // the earlier update never reaches the endpoint
    refused.httpStatus = 503;
    const auto outcomes = laterAskedWhileEarlierHeld(id, refused);
    ASSERT_TRUE(outcomes.has_value());
    EXPECT_EQ(*outcomes, std::pair(false, false));
    EXPECT_EQ(server().requestCount(GetParam().path), 1);
    EXPECT_EQ(onServer(id), body("first"));
    EXPECT_EQ(GetParam().stored(id), std::pair(body("later"), true));
}

// Two updates asked for one after the other, nothing held: the later body is the last word.
TEST_P(OverlappingUpdates, TwoUpdatesInARowEndWithTheLaterBody) {
    const Kind& kind = GetParam();
    const std::string id = kind.create();
    ASSERT_FALSE(id.empty());
    int calls = 0;
    kind.update(id, body("earlier"), [&](bool) { ++calls; });
    kind.update(id, body("later"), [&](bool) { ++calls; });
    ASSERT_TRUE(waitUntil([&] { return calls == 2; }));
    settle();
    EXPECT_EQ(onServer(id), body("later"));
    EXPECT_EQ(kind.stored(id), std::pair(body("later"), false));
}

class ConstantAtInFlight : public RecordsTest {};

TEST_F(ConstantAtInFlight, AnEditAcknowledgedMeanwhileIsNotUndoneByItsReply) {
    const Kind& todo = kKinds[1];
    const std::string id = todo.create();
    ASSERT_FALSE(id.empty());
    const std::string path = "/upgrade/todo_chunk/constant_at";
    PathFault held;
    held.delay = std::chrono::minutes(1); // until released
    held.times = 1;
    server().resetRequestCounts();
    server().setFault(path, held);
    auto item = rowOf<QXTodoChunksModel>("chunk_id", id);
    item->constant_at = "on";
    Completion<bool, std::shared_ptr<QXTodoChunksModel>> constantAt;
    QXTodoRequestModel::loadTodoChunkUpdateConstantAtChunkModel(item, constantAt.block());
    ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; })); // its endpoint has run

    // The edit is stored at once and leaves behind the reminder's request, in the item's lane.
    bool edited = false, editedOk = false;
    todo.update(id, body("edited"), [&](bool ok) { edited = true, editedOk = ok; });
    server().releaseHeldReplies();
    ASSERT_TRUE(waitUntil([&] { return edited; }));
    ASSERT_TRUE(editedOk);
    awaitOnce(constantAt);
    EXPECT_TRUE(constantAt.get<0>());
    EXPECT_EQ(server().record("todo_chunk", userId(), id)["content"], body("edited"));
    auto stored = rowOf<QXTodoChunksModel>("chunk_id", id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->content(), body("edited"));
    EXPECT_EQ(stored->constant_at, "on");
    EXPECT_EQ(constantAt.get<1>()->content(), body("edited")); // the caller sees the stored row
}

// A note's single-field operations in flight while an edit of the note is saved: their replies
// must not write the caller's older copy (its old title) over the row.
struct FieldOperation {
    const char* name;
    const char* path; // the operation's path, held
    std::function<std::string()> create;
    // Sends the operation on a copy of the stored row; `done` gets its outcome.
    std::function<void(const std::string& id, std::function<void(bool)> done)> send;
    // Saves the title through the full update from a fresh copy of the row.
    std::function<void(const std::string& id, const std::string& title,
                       std::function<void(bool)> done)>
        retitle;
    std::function<std::string(const std::string& id)> storedTitle;
};

void PrintTo(const FieldOperation& operation, std::ostream* out) {
    *out << operation.name;
}

std::string createTodoNote() {
    auto note = std::make_shared<QXTodoModel>();
    note->title = "list";
    bool ok = false, done = false;
    QXTodoRequestModel::loadTodoCreateTodoModel(
        note, [&](bool o, const qx::Value&, auto) { ok = o, done = true; });
    return await([&] { return done; }) && ok ? note->note_id : std::string();
}

const FieldOperation kFieldOperations[] = {
    {"common note privacy", "/common_note/privacy", createCommon,
     [](const std::string& id, std::function<void(bool)> done) {
         QXCommonRequestModel::loadUpdateCommonPrivacy(
             rowOf<QXCommonModel>("note_id", id),
             [done](bool ok, const qx::Value&, auto) { done(ok); });
     },
     [](const std::string& id, const std::string& title, std::function<void(bool)> done) {
         auto note = rowOf<QXCommonModel>("note_id", id);
         note->title = title;
         QXCommonRequestModel::loadUpdateCommon(
             note, [done](bool ok, const qx::Value&, auto) { done(ok); });
     },
     [](const std::string& id) { return rowOf<QXCommonModel>("note_id", id)->title; }},
    {"to-do note pin", "/upgrade/todo_note/top", createTodoNote,
     [](const std::string& id, std::function<void(bool)> done) {
         auto note = rowOf<QXTodoModel>("note_id", id);
         note->top = "on";
         note->top_at = 1;
         QXTodoRequestModel::loadTodoTopUpdateTodoModel(
             note, [done](bool ok, const qx::Value&, auto) { done(ok); });
     },
     [](const std::string& id, const std::string& title, std::function<void(bool)> done) {
         auto note = rowOf<QXTodoModel>("note_id", id);
         note->title = title;
         QXTodoRequestModel::loadTodoUpdateTodoModel(
             note, [done](bool ok, const qx::Value&, auto) { done(ok); });
     },
     [](const std::string& id) { return rowOf<QXTodoModel>("note_id", id)->title; }},
};

class FieldOperationInFlight : public RecordsTest,
                               public testing::WithParamInterface<FieldOperation> {};

TEST_P(FieldOperationInFlight, ATitleSavedMeanwhileIsNotUndoneByItsReply) {
    const FieldOperation& operation = GetParam();
    const std::string id = operation.create();
    ASSERT_FALSE(id.empty());
    PathFault held;
    held.delay = std::chrono::minutes(1); // until released
    held.times = 1;
    server().resetRequestCounts();
    server().setFault(operation.path, held);
    int calls = 0;
    bool ok = false;
    operation.send(id, [&](bool o) { ++calls, ok = o; });
    ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; })); // its endpoint has run
    bool saved = false, savedOk = false;
    operation.retitle(id, "saved meanwhile", [&](bool o) { saved = true, savedOk = o; });
    // The save is stored at once; it may leave behind the operation on its way (a lock takes
    // its note's lane) or beside it.
    EXPECT_EQ(operation.storedTitle(id), "saved meanwhile");
    server().releaseHeldReplies();
    ASSERT_TRUE(waitUntil([&] { return calls > 0 && saved; }));
    EXPECT_TRUE(savedOk);
    settle();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(ok);
    EXPECT_EQ(operation.storedTitle(id), "saved meanwhile");
}

INSTANTIATE_TEST_SUITE_P(Operations, FieldOperationInFlight, testing::ValuesIn(kFieldOperations),
                         testName<testing::TestParamInfo<FieldOperation>>);

INSTANTIATE_TEST_SUITE_P(Kinds, OverlappingUpdates, testing::ValuesIn(kKinds),
                         testName<testing::TestParamInfo<Kind>>);

} // namespace
