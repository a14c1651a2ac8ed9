// A to-do item's done flag changed on this device and on another one: the later decision wins
// on the server and here, whatever became of this device's request (its answer lost, refused
// by a busy server, held until the other change was written). This device records when the
// user changed the flag, every request sends it, the server refuses an older flag, and a
// pending row takes a flag the server's copy changed later.
#include "sync/rules/SyncRulesFixture.h"

#include "model/QXAccountTools.h"
#include "model/QXDate.h"
#include "model/QXTodoChunksModel.h"
#include "platform/foundation/Date.h"
#include "support/TempHome.h"
#include "sync/QXTodoRequestModel.h"

#include <sqlite3.h>

#include <chrono>

namespace {

class DoneFlagOrder : public SyncRulesTest {
protected:
    // Device times of the changes, in microseconds: a little after now (requests are signed
    // with this device's clock, and the server takes them within a window of its own).
    std::int64_t kEarlier = 0;
    std::int64_t kLater = 0;

    void SetUp() override {
        SyncRulesTest::SetUp();
        kEarlier = QXDate::nowMicrosecondsTimeInterval() + 1'000'000;
        kLater = kEarlier + 10'000'000;
        seed("todo_note", {{{"note_id", "t1"}}});
        otherDevice({{"done", "off"}, {"closed", "off"}});
        ASSERT_TRUE(pullTodo());
    }
    void TearDown() override {
        qx::Date::setWallClock(nullptr);
        SyncRulesTest::TearDown();
    }
    bool pullTodo() { return run(QXTodoRequestModel::loadLatestTodoAndTodoChunksCompleteBlock); }
    // A refresh: the push (which pulls the items first), then the pull.
    bool refresh() {
        return run(QXTodoRequestModel::loadSncLocalDispatchTodoChunksCompleteBlock) && pullTodo();
    }
    // This device's clock reads `at`.
    static void clockAt(std::int64_t at) {
        qx::Date::setWallClock([at] { return qx::Date(static_cast<double>(at) / 1e6); });
    }
    // Item c1 as another device writes it (a whole-item write, a fresh server stamp).
    void otherDevice(nlohmann::json flag, std::int64_t at = 0) {
        nlohmann::json item = {{"note_id", "t1"},
                               {"chunk_id", "c1"},
                               {"content", contentWith("base")},
                               {"sort", 7},
                               {"done_at", flag.value("done", "off") == "on" ? at : 0}};
        item.update(flag);
        if (at > 0) item["done_change_at"] = at;
        seed("todo_chunk", nlohmann::json::array({item}));
    }
    static std::shared_ptr<QXTodoChunksModel> stored() {
        return QXTodoChunksModel::searchSingleWithWhere(DBWhere("chunk_id = 'c1'"));
    }
    // Checks c1 (or gives it up) at `at` as the to-do screen does: the row as stored, its flag
    // changed, sent through the item update, which stores it pending first. Does not wait.
    void changeHere(const std::string& done, const std::string& closed, std::int64_t at,
                    bool& answered) {
        clockAt(at);
        auto item = stored();
        ASSERT_TRUE(item);
        item->done = done;
        item->closed = closed;
        item->done_at = at;
        QXTodoRequestModel::loadTodoChunkUpdateChunkModel(
            item, [&answered](bool, auto) { answered = true; });
    }
    void changeHereAndWait(const std::string& done, const std::string& closed, std::int64_t at) {
        bool answered = false;
        changeHere(done, closed, at, answered);
        ASSERT_TRUE(waitUntil([&] { return answered; }));
        settle();
    }
    void fault(qx::server::PathFault fault) {
        fault.times = 1;
        server().setFault("/upgrade/todo_chunk", fault);
    }
    nlohmann::json onServer() { return serverRecord("todo_chunk", "c1"); }
    // The flag on the server and here, and no row left to send.
    void expectEverywhere(const std::string& done, const std::string& closed) {
        const nlohmann::json server = onServer();
        EXPECT_EQ(server.value("done", ""), done);
        EXPECT_EQ(server.value("closed", ""), closed);
        auto item = stored();
        ASSERT_TRUE(item);
        EXPECT_EQ(item->done, done);
        EXPECT_EQ(item->closed, closed);
        EXPECT_EQ(item->isUpdate + item->isLocal, 0);
        EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere({}), 1) << "no copy: the text is one";
    }
};

enum class Ending { AnswerLost, Refused503 };

class EarlierCheckHere : public DoneFlagOrder, public ::testing::WithParamInterface<Ending> {
protected:
    // The next item request ends as the case says: its answer lost, or refused with a 503.
    void endNextRequest() {
        qx::server::PathFault ending;
        if (GetParam() == Ending::AnswerLost)
            ending.dropReplyAfterCommit = true;
        else
            ending.httpStatus = 503;
        fault(ending);
    }
};

// This device checks the item, and the request's answer is lost (the server wrote it) or a
// busy server refuses it: the row stays pending. Another device then takes the check back,
// later. The next refresh must not write the earlier check over it.
TEST_P(EarlierCheckHere, LosesToTheOtherDevicesLaterUncheck) {
    endNextRequest();
    changeHereAndWait("on", "off", kEarlier);
    ASSERT_EQ(stored()->isUpdate, 1);
    ASSERT_EQ(onServer().value("done", ""), GetParam() == Ending::AnswerLost ? "on" : "off");

    otherDevice({{"done", "on"}, {"closed", "off"}}, kEarlier + 1); // it pulled the check
    otherDevice({{"done", "off"}, {"closed", "off"}}, kLater);      // and took it back
    ASSERT_TRUE(refresh());
    expectEverywhere("off", "off");
    EXPECT_EQ(onServer().value("done_change_at", 0LL), kLater);
}

// The same with a change of another kind: the other device gives the item up, later.
TEST_P(EarlierCheckHere, LosesToTheOtherDevicesLaterGivingUp) {
    endNextRequest();
    changeHereAndWait("on", "off", kEarlier);

    otherDevice({{"done", "off"}, {"closed", "on"}}, kLater);
    ASSERT_TRUE(refresh());
    expectEverywhere("off", "on");
}

INSTANTIATE_TEST_SUITE_P(DoneFlagOrder, EarlierCheckHere,
                         ::testing::Values(Ending::AnswerLost, Ending::Refused503),
                         [](const auto& info) {
                             return info.param == Ending::AnswerLost ? "AnswerLost" : "Refused503";
                         });

// The check's request is held on its way and reaches the server after the other device's later
// uncheck: the server refuses the older flag, and the item takes the later one.
TEST_F(DoneFlagOrder, AHeldEarlierCheckArrivingLastLoses) {
    qx::server::PathFault hold;
    hold.delay = std::chrono::minutes(1); // until released
    hold.holdBeforeEndpoint = true;
    fault(hold);
    bool answered = false;
    changeHere("on", "off", kEarlier, answered);
    ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));

    otherDevice({{"done", "off"}, {"closed", "on"}}, kLater);
    server().releaseHeldReplies();
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    settle();
    EXPECT_EQ(onServer().value("closed", ""), "on") << "the held check was written over it";
    ASSERT_TRUE(refresh());
    expectEverywhere("off", "on");
}

// The other device gives the item up; this device, not having pulled that, checks it later
// while the server is busy. The later check wins at the next refresh, on the server too.
TEST_F(DoneFlagOrder, AnOfflineCheckMadeAfterTheOtherDevicesChangeWins) {
    otherDevice({{"done", "off"}, {"closed", "on"}}, kEarlier);
    qx::server::PathFault busy;
    busy.httpStatus = 503;
    fault(busy);
    changeHereAndWait("on", "off", kLater);
    ASSERT_EQ(stored()->isUpdate, 1);

    ASSERT_TRUE(refresh());
    expectEverywhere("on", "off");
    EXPECT_EQ(onServer().value("done_change_at", 0LL), kLater);
}

// A text edit saved from the row while an earlier check of it is pending, after another
// device's later uncheck: the save is refused, the row takes the later flag and keeps the
// typing (the server's text is the one this device sent with its check), and the push sends
// both.
TEST_F(DoneFlagOrder, ASaveAfterAnotherDevicesLaterUncheckTakesItsFlag) {
    qx::server::PathFault busy;
    busy.httpStatus = 503;
    fault(busy);
    changeHereAndWait("on", "off", kEarlier);
    otherDevice({{"done", "off"}, {"closed", "off"}}, kLater);

    auto item = stored();
    item->setContent(contentWith("typed"));
    bool answered = false;
    QXTodoRequestModel::loadTodoChunkUpdateChunkModel(item, [&](bool, auto) { answered = true; });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    settle();
    EXPECT_EQ(stored()->done, "off") << "the refusal's fetch brings the later flag";
    ASSERT_TRUE(refresh());
    expectEverywhere("off", "off");
    EXPECT_EQ(stored()->content_text, "typed");
    EXPECT_NE(onServer().value("content", "").find("typed"), std::string::npos);
}

} // namespace

namespace {

// A database from before the flag's time: its item table lacks the column. It opens, the
// column is added with 0 (unknown, older than any change), and the rows read as they were.
TEST(DoneFlagOrderColumn, AnEarlierDatabaseOpensWithTheTimeUnknown) {
    qx::test::TempHome home;
    QXAccountModel account;
    account.user_id = "42";
    ASSERT_TRUE(QXAccountTools::saveAccount(account));
    const std::string path = home.path() + "/Documents/Note.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const char* sql = "create table todo_note_chunks_42 (note_id text, chunk_id text, done text,"
                      " closed text, update_at integer, isLocal integer, isUpdate integer,"
                      " primary key (note_id, chunk_id));"
                      "insert into todo_note_chunks_42 values ('t1', 'c1', 'on', 'off', 5, 0, 0);";
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    auto item = QXTodoChunksModel::searchSingleWithWhere(DBWhere("chunk_id = 'c1'"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->done, "on");
    EXPECT_EQ(item->update_at, 5);
    EXPECT_EQ(item->done_change_at, 0);
    item->done_change_at = 77;
    ASSERT_TRUE(item->updateToDB());
    EXPECT_EQ(QXTodoChunksModel::searchSingleWithWhere(DBWhere("chunk_id = 'c1'"))->done_change_at,
              77);
}

} // namespace
