/*
 * Arms faults on a path, sends requests as a client would, then compares what the client was told
 * with what the server stored, since the two can differ. A fault stays armed until its `times` run
 * out or `clearFault` removes it, while a corruption set by `corruptNextReply` spends itself on
 * one reply. Seeding puts rows in without a request. Replies held by a long delay are found
 * through `heldRequests` and let go by turn number, or all together, and stopping the server ends
 * such a wait too.
 */
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "NotesServerFixture.h"

namespace qx::server::test {
namespace {

using nlohmann::json;

class HooksTest : public NotesServerFixture {};

TEST_F(HooksTest, ChosenCodeAndHttpErrorPerPath) {
    PathFault fault;
    fault.code = "NoteNotFound";
    fault.msg = "gone";
    // Used up by the first create, so the same body sent again below succeeds.
    fault.times = 1;
    server.setFault("/common_note", fault);
    Reply r = client.send("POST", "/common_note", json{{"title", "t"}});
    EXPECT_EQ(r.code(), "NoteNotFound");
    EXPECT_EQ(r.body["msg"], "gone");
    EXPECT_EQ(server.recordCount("common_note", userId), 0);
    EXPECT_EQ(client.send("POST", "/common_note", json{{"title", "t"}}).code(), "OperationSuccess");

    PathFault broken;
    // With `times` left unset the fault does not wear out: both reads get 503 until it is cleared.
    broken.httpStatus = 503;
    server.setFault("/common_notes", broken);
    EXPECT_EQ(client.send("GET", "/common_notes?update_at=0").status, 503);
    EXPECT_EQ(client.send("GET", "/common_notes?update_at=0").status, 503);
    server.clearFault("/common_notes");
    EXPECT_EQ(client.send("GET", "/common_notes?update_at=0").code(), "OperationSuccess");
    // Faulted requests count as well: two 503s and one success make 3. The query is no part of the
    // counted path.
    EXPECT_EQ(server.requestCount("/common_notes"), 3);
    EXPECT_EQ(server.requestCount("/common_note"), 2);
}

TEST_F(HooksTest, DroppedReplyStillCommits) {
    PathFault drop;
    drop.dropReplyAfterCommit = true;
    drop.times = 1;
    server.setFault("/common_note", drop);
    Reply r = client.send("POST", "/common_note", json{{"title", "kept"}, {"local_id", "42"}});
    // Status 0 means no answer reached the client, though the record below shows the create was
    // stored.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(server.recordCount("common_note", userId), 1);
    // The client's retry with the same temporary id gets the record made the first time.
    Reply retry = client.send("POST", "/common_note", json{{"title", "kept"}, {"local_id", "42"}});
    ASSERT_EQ(retry.code(), "OperationSuccess");
    EXPECT_EQ(server.recordCount("common_note", userId), 1);
    // Looked up by the id the retry was given, which proves that id names the stored record.
    EXPECT_EQ(server.record("common_note", userId, retry.body["note_id"])["title"], "kept");
}

// A refusal in words comes after the temporary id is looked up: a repeat of a create the
// server took is answered as the repeat is; a new create is refused and makes nothing.
TEST_F(HooksTest, ARefusalInWordsOfACreateComesAfterItsTemporaryIdIsLookedUp) {
    const json first = {{"title", "taken"}, {"local_id", "7"}};
    ASSERT_EQ(client.send("POST", "/common_note", first).code(), "OperationSuccess");
    PathFault refusal;
    refusal.code = "ParamsError";
    refusal.msg = "内容不合规";
    server.setFault("/common_note", refusal);
    // The title differs on purpose: the match is by `local_id` alone.
    Reply repeat = client.send("POST", "/common_note", json{{"title", "again"}, {"local_id", "7"}});
    EXPECT_EQ(repeat.code(), "OperationSuccess");
    Reply fresh = client.send("POST", "/common_note", json{{"title", "new"}, {"local_id", "8"}});
    EXPECT_EQ(fresh.code(), "ParamsError");
    EXPECT_EQ(fresh.body["msg"], "内容不合规");
    // Without a `local_id` there is nothing to look up, so this counts as a new create and is
    // refused.
    EXPECT_EQ(client.send("POST", "/common_note", json{{"title", "plain"}}).code(), "ParamsError");
    EXPECT_EQ(server.recordCount("common_note", userId), 1);
}

TEST_F(HooksTest, NextSuccessReplyCanMissAKeyOrCarryAWrongType) {
    server.corruptNextReply("/common_note", "note_id", ReplyCorruption::MissingKey);
    EXPECT_FALSE(
        client.send("POST", "/common_note", json{{"title", "a"}}).body.contains("note_id"));
    EXPECT_TRUE(
        client.send("POST", "/common_note", json{{"title", "b"}}).body["note_id"].is_string());
    server.corruptNextReply("/common_notes", "notes", ReplyCorruption::WrongType);
    EXPECT_FALSE(client.send("GET", "/common_notes?update_at=0").body["notes"].is_array());
    server.corruptNextReply("/common_note", "update_at", ReplyCorruption::WrongType);
    EXPECT_TRUE(
        client.send("POST", "/common_note", json{{"title", "c"}}).body["update_at"].is_string());
}

TEST_F(HooksTest, SeedingIsAllOrNothing) {
    json notes = json::array();
    for (int i = 0; i < 3; ++i)
        notes.push_back({{"note_id", "seed-" + std::to_string(i)}, {"title", "s"}});
    EXPECT_EQ(server.seed("todo_note", userId, notes), 3);
    EXPECT_EQ(client.send("GET", "/upgrade/todo_notes?update_at=0").body["notes"].size(), 3u);
    // Three good rows and one without an id: the answer is -1 for the whole list, not 3.
    notes.push_back({{"title", "no id"}});
    EXPECT_EQ(server.seed("todo_note", userId, notes), -1);
    // The list is empty, so the unknown kind alone causes the refusal.
    EXPECT_EQ(server.seed("no_such_kind", userId, json::array()), -1);
    EXPECT_EQ(
        server.seed("todo_note", userId, json::array({{{"note_id", "x"}, {"create_at", "soon"}}})),
        -1);
    EXPECT_EQ(server.recordCount("todo_note", userId), 3);
}

TEST_F(HooksTest, NoteIdsAreUniqueAcrossKindsAndSeededRows) {
    // A seeded decimal id ahead of the counter: later ids of any kind must step past it.
    ASSERT_EQ(server.seed("common_note", userId,
                          json::array({{{"note_id", "100007"}, {"title", "seeded"}}})),
              1);
    // Starts with the seeded id and the user's own id, so a new record repeating either one fails
    // too.
    std::set<std::string> ids{"100007", userId};
    for (const char* path : {"/common_note", "/upgrade/todo_note", "/timeline_note"})
        for (int i = 0; i < 4; ++i) {
            const auto reply = client.send("POST", path, json{{"title", "t"}});
            // Must stop the test here, as `get<std::string>()` throws on another type.
            ASSERT_TRUE(reply.body["note_id"].is_string()) << path;
            EXPECT_TRUE(ids.insert(reply.body["note_id"].get<std::string>()).second)
                << path << " repeated " << reply.body["note_id"];
        }
    const auto folder = client.send("POST", "/folder/create", json{{"folder_name", "f"}});
    ASSERT_TRUE(folder.body["folder_id"].is_string()) << folder.body;
    EXPECT_TRUE(ids.insert(folder.body["folder_id"].get<std::string>()).second);
    // 2 ids at the start, 3 paths with 4 notes, and 1 folder: 2 + 12 + 1 = 15.
    EXPECT_EQ(ids.size(), 15u);
}

// Held replies answered one by one, in an order the test chooses: each request is known by its
// turn and by what it carried, and releasing one leaves the others held.
TEST_F(HooksTest, HeldRepliesAreReleasedOneByOneInAChosenOrder) {
    PathFault held;
    held.delay = std::chrono::minutes(1); // until released
    server.setFault("/common_note", held);
    std::mutex mutex;
    std::condition_variable replied;
    std::vector<std::string> answered; // titles, in the order their replies came
    std::vector<std::thread> senders;
    // Whatever fails on the way, no sender is left waiting.
    struct Joiner {
        // Declared after the mutex, the condition, `answered` and `senders`, so it is destroyed
        // before them and the threads finish while those still exist. A failed ASSERT returns
        // early, and destroying an unjoined `std::thread` would end the process.
        NotesServer& server;
        std::vector<std::thread>& threads;
        ~Joiner() {
            // Must come before the joins, which would otherwise sit out the delay.
            server.releaseHeldReplies();
            for (auto& thread : threads)
                thread.join();
        }
    } joiner{server, senders};
    for (const std::string title : {"甲", "乙", "丙"}) {
        // The title and the client are copied into the thread: the loop's title is gone by the
        // time the reply comes, and no client is shared between threads.
        senders.emplace_back([&, title, sender = client]() mutable {
            Reply r = sender.send("POST", "/common_note", json{{"title", title}});
            std::lock_guard lock(mutex);
            answered.push_back(r.code() == "OperationSuccess" ? title : "failed " + title);
            replied.notify_all();
        });
        // One at a time, so their turns follow the order sent.
        ASSERT_TRUE(server.awaitHeldRequests(senders.size(), std::chrono::seconds(60)));
    }
    std::map<std::string, int> turnOf;
    for (const auto& [turn, body] : server.heldRequests())
        turnOf[json::parse(body).value("title", "")] = turn;
    // Also ensures that the `turnOf[...]` lookups below find real entries instead of inserting a
    // turn of 0.
    ASSERT_EQ(turnOf.size(), 3u);
    EXPECT_LT(turnOf["甲"], turnOf["乙"]);
    EXPECT_LT(turnOf["乙"], turnOf["丙"]);
    EXPECT_FALSE(server.releaseHeldReply(turnOf["丙"] + 1)) << "no request holds under it";

    for (const std::string title : {"丙", "甲", "乙"}) {
        // Taken before the release: it runs 3, 2, 1, so the answers awaited, `4 - before`, run 1,
        // 2, 3.
        const std::size_t before = server.heldRequests().size();
        ASSERT_TRUE(server.releaseHeldReply(turnOf[title]));
        std::unique_lock lock(mutex);
        ASSERT_TRUE(replied.wait_for(lock, std::chrono::seconds(60),
                                     [&] { return answered.size() == 4 - before; }));
        EXPECT_EQ(server.heldRequests().size(), before - 1) << "the others stay held";
        EXPECT_FALSE(server.releaseHeldReply(turnOf[title])) << "released already";
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(answered, (std::vector<std::string>{"丙", "甲", "乙"}));
    EXPECT_EQ(server.recordCount("common_note", userId), 3);
}

TEST(HooksStopTest, StopEndsAHeldReply) {
    // `set_value` throws if called twice, so the test sends a single request to this path.
    std::promise<void> arrived;
    NotesServerOptions options;
    options.onRequest = [&](const std::string& path) {
        if (path == "/client_version") arrived.set_value();
    };
    NotesServer server(options);
    ASSERT_TRUE(server.start());
    PathFault slow;
    slow.delay = std::chrono::minutes(10);
    server.setFault("/client_version", slow);
    NotesTestClient client(server);
    std::thread request([&] { client.send("GET", "/client_version"); });
    // Without this wait, `stop()` could run before the request had reached the server, and nothing
    // would be tested.
    arrived.get_future().wait();
    // stop() wakes the held reply instead of waiting the ten minutes out (CTest's time limit
    // fails a hang).
    server.stop();
    // The thread uses the local `client`, so it must end before that is destroyed.
    request.join();
}

} // namespace
} // namespace qx::server::test
