#include "RecordsFixture.h"

#include "NotesServer.h"
#include "model/QXOutboxModel.h"
#include "sync/QXCommonRequestModel.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXOutboxSender.h"
#include "sync/QXTimelineRequestModel.h"
#include "sync/QXTodoRequestModel.h"

#include <functional>
#include <ostream>

// A note locked on one device and edited on another that has not pulled the lock yet: the edit's
// full update must leave the lock as the server holds it. It once sent this device's older
// "privacy" and unlocked the note for every device.
namespace {

struct Kind {
    const char* name;
    const char* serverKind;
    const char* path; // the create's path
    // Makes a note (online, unless a fault stops it); answers its id, temporary when the create
    // was not answered.
    std::function<std::string()> create;
    // Locks (or unlocks) the stored note online.
    std::function<void(const std::string& id, std::function<void(bool)> done)> toggleLock;
    // Stores the note's privacy as an older copy would hold it, then renames it with a full
    // update.
    std::function<void(const std::string& id, const std::string& stalePrivacy,
                       std::function<void(bool)> done)>
        staleRename;
};

void PrintTo(const Kind& kind, std::ostream* out) {
    *out << kind.name;
}

template <class Row> std::shared_ptr<Row> rowOf(const std::string& id) {
    return Row::searchSingleWithWhere(DBWhere("note_id = ?", {qx::Value(id)}));
}

// The fixture's wait (spinning the main run loop), for the helpers below.
struct Loop : qx::test::SyncTestFixture {
    using SyncTestFixture::runUntil;
};

template <class Row, class Create> std::string createNote(Create create) {
    auto note = std::make_shared<Row>();
    note->title = "旧标题";
    bool done = false;
    create(note, [&](bool, const qx::Value&, auto) { done = true; });
    return Loop::runUntil([&] { return done; }) ? note->note_id : std::string();
}

template <class Row, class Update>
void renameFromStaleCopy(Update update, const std::string& id, const std::string& privacy,
                         std::function<void(bool)> done) {
    auto note = rowOf<Row>(id);
    note->privacy = privacy;
    note->saveToDB();
    note->title = "新标题";
    update(note, [done](bool ok, const qx::Value&, auto) { done(ok); });
}

class StaleLock : public RecordsTest, public ::testing::WithParamInterface<Kind> {
protected:
    bool finished(const std::function<void(std::function<void(bool)>)>& op) {
        bool ok = false, done = false;
        op([&](bool o) { ok = o, done = true; });
        // A lock completes once stored; its request follows.
        return waitUntil([&] {
                   return done && QXHttpsRequest::requestsInFlight() == 0 &&
                          QXOutboxSender::waiting() == 0;
               }) &&
               ok;
    }
};

TEST_P(StaleLock, AFullUpdateFromAnOlderCopyLeavesTheLockAsTheServerHoldsIt) {
    const Kind& kind = GetParam();
    const std::string id = kind.create();
    ASSERT_FALSE(id.empty());
    // Locked elsewhere, then renamed here from a copy that still reads "off".
    ASSERT_TRUE(finished([&](auto done) { kind.toggleLock(id, done); }));
    ASSERT_EQ(server().record(kind.serverKind, userId(), id)["privacy"], "on");
    ASSERT_TRUE(finished([&](auto done) { kind.staleRename(id, "off", done); }));
    const auto record = server().record(kind.serverKind, userId(), id);
    EXPECT_EQ(record["title"], "新标题");
    EXPECT_EQ(record["privacy"], "on");
}

// Locked here while its create had reached the server unheard: the lock's create is a repeat,
// answered with the note as the server holds it (unlocked). The lock must still reach the
// server, and the note stays locked here after a pull.
TEST_P(StaleLock, ALockSetWhileTheCreateWasUnheardReachesTheServer) {
    const Kind& kind = GetParam();
    qx::server::PathFault lost;
    lost.dropReplyAfterCommit = true;
    lost.times = 1;
    server().setFault(kind.path, lost);
    const std::string localId = kind.create();
    ASSERT_FALSE(localId.empty());
    const auto made = server().records(kind.serverKind, userId());
    ASSERT_EQ(made.size(), 1u);
    const std::string serverId = made[0].value("note_id", std::string());
    ASSERT_NE(serverId, localId) << "the create's answer was lost";
    ASSERT_NE(made[0].value("privacy", std::string()), "on");

    EXPECT_TRUE(finished([&](auto done) { kind.toggleLock(localId, done); }));
    ASSERT_TRUE(waitUntil([&] { return QXOutboxModel::rowCountWithWhere(DBWhere()) == 0; }))
        << "the lock is still owed";
    EXPECT_EQ(server().records(kind.serverKind, userId()).size(), 1u);
    EXPECT_EQ(server().record(kind.serverKind, userId(), serverId)["privacy"], "on");
}

const Kind kKinds[] = {
    {"common note", "common_note", "/common_note",
     [] { return createNote<QXCommonModel>(QXCommonRequestModel::loadCommonCreateModel); },
     [](const std::string& id, std::function<void(bool)> done) {
         QXCommonRequestModel::loadUpdateCommonPrivacy(
             rowOf<QXCommonModel>(id), [done](bool ok, const qx::Value&, auto) { done(ok); });
     },
     [](const std::string& id, const std::string& privacy, std::function<void(bool)> done) {
         renameFromStaleCopy<QXCommonModel>(QXCommonRequestModel::loadUpdateCommon, id, privacy,
                                            std::move(done));
     }},
    {"to-do note", "todo_note", "/upgrade/todo_note",
     [] { return createNote<QXTodoModel>(QXTodoRequestModel::loadTodoCreateTodoModel); },
     [](const std::string& id, std::function<void(bool)> done) {
         QXTodoRequestModel::loadTodoPrivacyUpdateTodoModel(
             rowOf<QXTodoModel>(id), [done](bool ok, const qx::Value&, auto) { done(ok); });
     },
     [](const std::string& id, const std::string& privacy, std::function<void(bool)> done) {
         renameFromStaleCopy<QXTodoModel>(QXTodoRequestModel::loadTodoUpdateTodoModel, id, privacy,
                                          std::move(done));
     }},
    {"timeline note", "timeline_note", "/timeline_note",
     [] {
         return createNote<QXTimelineModel>(
             QXTimelineRequestModel::loadTimelineCreateTimelineModel);
     },
     [](const std::string& id, std::function<void(bool)> done) {
         QXTimelineRequestModel::loadTimelinePrivacyUpdateTimelineModel(
             rowOf<QXTimelineModel>(id), [done](bool ok, const qx::Value&, auto) { done(ok); });
     },
     [](const std::string& id, const std::string& privacy, std::function<void(bool)> done) {
         renameFromStaleCopy<QXTimelineModel>(
             QXTimelineRequestModel::loadTimelineUpdateTimelineModel, id, privacy, std::move(done));
     }},
};

INSTANTIATE_TEST_SUITE_P(Kinds, StaleLock, ::testing::ValuesIn(kKinds), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (c == ' ' || c == '-') c = '_';
    return name;
});

} // namespace
