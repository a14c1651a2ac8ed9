/*
 * Drives the server's record requests over HTTP and checks both the reply and what is then stored,
 * through later pulls or the server's own counts. Each test gets a fresh server with one signed-in
 * client, so counts start at zero; tests that need a limit, a second device or a second account
 * set those up themselves. The update_at stamp ties much of it together: writes raise it, and
 * pulls ask for the records from a given stamp on.
 */
#include <set>
#include <thread>

#include "NotesServerFixture.h"

namespace qx::server::test {
namespace {

using nlohmann::json;

class RecordTest : public NotesServerFixture {};

// The bodies go through sendRaw because send can only serialise a valid JSON value. Each is signed
// as sent, so the refusal is about the body and not the signature.
TEST_F(RecordTest, BadBodiesAreRefusedAndWriteNothing) {
    // The brackets are balanced, so this is well-formed JSON and only its depth can be the reason
    // for refusal.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"not JSON", "{\"title\": "},
        {"not an object", "[1, 2]"},
        {"text where a number belongs", R"({"title": "t", "top_at": "12"})"},
        {"number where a text belongs", R"({"title": 12})"},
        {"fraction where an integer belongs", R"({"title": "t", "local_at": 1.5})"},
        {"null value", R"({"title": null})"},
        {"nested too deep", R"({"title": "t", "x": )" + deep + "}"},
        {"local_id of another type", R"({"title": "t", "local_id": [1]})"},
        {"invalid UTF-8", "{\"title\": \"\xff\xfe\"}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(client.sendRaw("POST", "/common_note", c.body).code(), "ParamsError") << c.name;
    // Items without their note, and the note-with-items form with a bad item.
    EXPECT_EQ(client
                  .send("POST", "/upgrade/todo_note",
                        json{{"title", "t"}, {"chunks", json::array({{{"sort", "x"}}})}})
                  .code(),
              "ParamsError");
    EXPECT_EQ(server.recordCount("common_note", userId), 0);
    EXPECT_EQ(server.recordCount("todo_note", userId), 0);
    EXPECT_EQ(server.recordCount("todo_chunk", userId), 0);
}

TEST_F(RecordTest, OversizedBodyIsRefused) {
    // The limit is an option given when a server is constructed, so the fixture's running server
    // cannot be used. The 2000-letter title alone is over the 1000 bytes.
    NotesServerOptions options;
    options.maxBodyBytes = 1000;
    NotesServer small(options);
    ASSERT_TRUE(small.start());
    const std::string id = small.createAccount(kUser, kPassword);
    NotesTestClient c(small);
    ASSERT_EQ(c.signIn(kUser, kPassword).code(), "OperationSuccess");
    Reply r = c.send("POST", "/common_note", json{{"title", std::string(2000, 'x')}});
    // The refusal travels as HTTP 200 with its code in the body, so the status alone does not tell
    // success from failure.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.code(), "ParamsError");
    EXPECT_EQ(small.recordCount("common_note", id), 0);
    // The refusal costs the client nothing: the same session can write straight afterwards.
    EXPECT_EQ(c.send("POST", "/common_note", json{{"title", "small"}}).code(), "OperationSuccess");
}

TEST_F(RecordTest, MissingOrBadQueryValues) {
    const std::string id = createNote("a");
    EXPECT_EQ(client.send("GET", "/common_notes").code(), "ParamsError");
    // A number followed by other characters is refused whole, not read as 12.
    EXPECT_EQ(client.send("GET", "/common_notes?update_at=12x").code(), "ParamsError");
    EXPECT_EQ(client.send("PUT", "/common_note", json{{"title", "b"}}).code(), "ParamsError");
    // The client sends targets unencoded, so the broken escape reaches the server as written.
    EXPECT_EQ(client.send("GET", "/common_note?note_id=%zz").code(), "ParamsError");
    EXPECT_EQ(client.send("PUT", "/common_note/title?note_id=" + id, json{{"theme", "x"}}).code(),
              "ParamsError");
    // The title request above carried only a theme; the note must still read as it was created.
    EXPECT_EQ(client.send("GET", "/common_note?note_id=" + id).body["note"]["title"], "a");
}

// Follows one note through three stamps, each later than the one before: create, update, delete.
TEST_F(RecordTest, CreateUpdatePullAndTombstone) {
    Reply created = client.send("POST", "/common_note",
                                json{{"title", "first"}, {"top_at", 5}, {"local_at", 7}});
    ASSERT_EQ(created.code(), "OperationSuccess");
    const std::string id = created.body["note_id"];
    const std::int64_t createdAt = created.body["update_at"];
    // A create uses a single stamp for both times.
    EXPECT_EQ(created.body["create_at"], createdAt);

    Reply updated = client.send("PUT", "/common_note?note_id=" + id, json{{"title", "second"}});
    const std::int64_t updatedAt = updated.body["update_at"];
    EXPECT_GT(updatedAt, createdAt);

    // Pulls return update_at >= the asked value.
    Reply pull = client.send("GET", "/common_notes?update_at=" + std::to_string(updatedAt));
    ASSERT_EQ(pull.body["notes"].size(), 1u);
    EXPECT_EQ(pull.body["notes"][0]["title"], "second");
    EXPECT_EQ(pull.body["notes"][0]["top_at"], 5);
    EXPECT_EQ(pull.body["notes"][0]["update_at"], updatedAt);
    // One past the stamp finds nothing, which fixes the bound as inclusive: a client pulling from
    // its last seen stamp gets that record again, from the next number only newer ones.
    EXPECT_EQ(client.send("GET", "/common_notes?update_at=" + std::to_string(updatedAt + 1))
                  .body["notes"]
                  .size(),
              0u);

    Reply deleted = client.send("DELETE", "/common_note?note_id=" + id);
    ASSERT_EQ(deleted.code(), "OperationSuccess");
    // The same query was empty a moment ago. Deleting restamps the note, which is how a client
    // that only pulls changes learns that it is gone.
    pull = client.send("GET", "/common_notes?update_at=" + std::to_string(updatedAt + 1));
    ASSERT_EQ(pull.body["notes"].size(), 1u);
    EXPECT_GT(pull.body["notes"][0]["delete_at"], 0);
    EXPECT_EQ(pull.body["notes"][0]["update_at"], pull.body["notes"][0]["delete_at"]);
    EXPECT_GT(pull.body["notes"][0]["update_at"], updatedAt);
    // A tombstone is gone for everything else.
    EXPECT_EQ(client.send("DELETE", "/common_note?note_id=" + id).code(), "NoteNotFound");
    EXPECT_EQ(client.send("PUT", "/common_note?note_id=" + id, json{{"title", "x"}}).code(),
              "NoteNotFound");
    EXPECT_EQ(client.send("GET", "/common_note?note_id=" + id).code(), "NoteNotFound");
}

TEST_F(RecordTest, DeletingANoteLeavesTombstonesForItsItems) {
    Reply note = client.send("POST", "/timeline_note", json{{"title", "trip"}});
    const std::string noteId = note.body["note_id"];
    Reply item =
        client.send("POST", "/timeline_chunk", json{{"note_id", noteId}, {"content", "day 1"}});
    ASSERT_EQ(item.code(), "OperationSuccess") << item.body;
    ASSERT_EQ(client.send("DELETE", "/timeline_note?note_id=" + noteId).code(), "OperationSuccess");
    // Only the note was deleted, yet its item now comes back with a delete_at of its own. The
    // record stays in the pull, so other devices can drop their copy.
    Reply items = client.send("GET", "/timeline_chunks?update_at=0");
    ASSERT_EQ(items.body["chunks"].size(), 1u);
    EXPECT_GT(items.body["chunks"][0]["delete_at"], 0);
    EXPECT_EQ(client.send("POST", "/timeline_chunk", json{{"note_id", noteId}}).code(),
              "NoteNotFound");
}

TEST_F(RecordTest, RepeatedLocalIdAnswersTheFirstRecord) {
    const json body = {{"title", "offline"}, {"local_id", "1765550000"}};
    Reply first = client.send("POST", "/common_note", body);
    Reply again = client.send("POST", "/common_note", body);
    ASSERT_EQ(first.code(), "OperationSuccess");
    EXPECT_EQ(again.body["note_id"], first.body["note_id"]);
    // An equal stamp shows that the repeat wrote nothing, rather than updating the first record.
    EXPECT_EQ(again.body["update_at"], first.body["update_at"]);
    EXPECT_EQ(server.recordCount("common_note", userId), 1);
    // Another device's temporary id is its own.
    NotesTestClient other(server, "device-b");
    ASSERT_EQ(other.signIn(kUser, kPassword).code(), "OperationSuccess");
    // Same account and same body, but sent from another device, so a second note is created.
    EXPECT_NE(other.send("POST", "/common_note", body).body["note_id"], first.body["note_id"]);
    // Items and folders too.
    Reply todo = client.send("POST", "/upgrade/todo_note", json{{"title", "t"}});
    const json todoItem = {{"note_id", todo.body["note_id"]}, {"content", "x"}, {"local_id", "1"}};
    EXPECT_EQ(client.send("POST", "/upgrade/todo_chunk", todoItem).body["chunk_id"],
              client.send("POST", "/upgrade/todo_chunk", todoItem).body["chunk_id"]);
    // Two refused requests would both lack a chunk_id and so compare equal; the count proves that
    // an item was written, and only once.
    EXPECT_EQ(server.recordCount("todo_chunk", userId), 1);
}

TEST_F(RecordTest, UpdateAtIsStrictlyIncreasingUnderConcurrentWrites) {
    // The clock stands still and even goes back: stamps still rise.
    server.setTime(server.nowMicroseconds());
    constexpr int kThreads = 4, kEach = 15;
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized, so each thread can append to its own list
    // without a lock.
    std::vector<std::vector<std::int64_t>> stamps(kThreads);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread needs its own client, because every signed send overwrites lastNonce.
            // They share the session, so all writes land in one account.
            NotesTestClient c(server);
            c.sessionId = client.sessionId;
            for (int i = 0; i < kEach; ++i) {
                Reply r = c.send("POST", "/common_note", json{{"title", "n"}});
                // A failed create is recorded as 0, which the count of zeros below catches.
                stamps[t].push_back(r.body.value("update_at", std::int64_t{0}));
            }
        });
    for (auto& t : threads)
        t.join();
    // One hour back, in microseconds. Requests are signed with the server's clock, so they stay
    // valid after the jump.
    server.setTime(server.nowMicroseconds() - 3'600'000'000);
    const std::string late = createNote("late");

    std::set<std::int64_t> all;
    for (const auto& list : stamps) {
        // A thread sends its requests one after another, so its own stamps must rise in order.
        // Between threads no order is known; there the set's size shows that all 4 * 15 = 60
        // stamps differ.
        for (std::size_t i = 1; i < list.size(); ++i)
            EXPECT_LT(list[i - 1], list[i]);
        all.insert(list.begin(), list.end());
    }
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(all.count(0), 0u);
    Reply pull = client.send("GET", "/common_notes?update_at=0");
    ASSERT_EQ(pull.body["notes"].size(), static_cast<std::size_t>(kThreads * kEach + 1));
    // The pull ends with the note written last, although the clock then stood an hour behind the
    // others.
    EXPECT_EQ(pull.body["notes"].back()["note_id"], late);
    EXPECT_GT(pull.body["notes"].back()["update_at"], *all.rbegin());
}

TEST_F(RecordTest, PercentEncodedIdsRoundTrip) {
    // Holds the characters that separate or escape parts of a query, a blank and non-ASCII text.
    const std::string id = "a&b=c#d+e%f/g h 便签";
    ASSERT_EQ(
        server.seed("common_note", userId, json::array({{{"note_id", id}, {"title", "odd"}}})), 1);
    // "%25f" must be decoded exactly once, to "%f"; a second pass would take that for the start of
    // another escape.
    const std::string encoded = "a%26b%3Dc%23d%2Be%25f%2Fg%20h%20%E4%BE%BF%E7%AD%BE";
    Reply r = client.send("GET", "/common_note?note_id=" + encoded);
    ASSERT_EQ(r.code(), "OperationSuccess") << r.body;
    EXPECT_EQ(r.body["note"]["note_id"], id);
    // The body carries the id as plain text while the query carries it encoded; both have to name
    // the same note.
    EXPECT_EQ(client
                  .send("PUT", "/common_note/title?note_id=" + encoded,
                        json{{"note_id", id}, {"title", "新"}})
                  .code(),
              "OperationSuccess");
    EXPECT_EQ(server.record("common_note", userId, id)["title"], "新");
    // A literal "+" is a plus sign, not a blank.
    ASSERT_EQ(server.seed("common_note", userId, json::array({{{"note_id", "x+y"}}})), 1);
    EXPECT_EQ(client.send("GET", "/common_note?note_id=x+y").body["note"]["note_id"], "x+y");
}

TEST_F(RecordTest, NoteWithItemsAndFullDownload) {
    Reply r = client.send("POST", "/upgrade/todo_note",
                          json{{"title", "list"},
                               {"create_at", 1},
                               {"chunks", json::array({{{"content", "a"}, {"sort", 1}},
                                                       {{"content", "b"}, {"sort", 2}},
                                                       {{"content", "c"}, {"sort", 3}}})}});
    ASSERT_EQ(r.code(), "OperationSuccess") << r.body;
    ASSERT_EQ(r.body["chunk_ids"].size(), 3u);
    const std::int64_t at = r.body["update_at"];
    Reply items = client.send("GET", "/upgrade/todo_note/chunks?note_id=" +
                                         r.body["note_id"].get<std::string>());
    ASSERT_EQ(items.body["chunks"].size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(items.body["chunks"][i]["chunk_id"], r.body["chunk_ids"][i]);
        // Items are stamped from the note's own stamp plus their position, so three items get at,
        // at + 1 and at + 2. That keeps their order, and the 1 sent as the note's create_at plays
        // no part.
        EXPECT_EQ(items.body["chunks"][i]["create_at"], at + i);
    }
    ASSERT_EQ(
        client
            .send("PUT",
                  "/upgrade/todo_note/chunk_tsorts?note_id=" + r.body["note_id"].get<std::string>(),
                  json{{"chunks",
                        json::array({{{"chunk_id", r.body["chunk_ids"][2]}, {"sort", 1}}})}})
            .code(),
        "OperationSuccess");
    createNote("common");
    Reply all = client.send("GET", "/upgrade/all");
    EXPECT_EQ(all.body["common_notes"].size(), 1u);
    EXPECT_EQ(all.body["todo_notes"].size(), 1u);
    EXPECT_EQ(all.body["todo_chunks"].size(), 3u);
    EXPECT_EQ(all.body["timeline_notes"].size(), 0u);
    // A missing key would read as null, whose size is also 0, so the type is checked: a kind
    // without records still comes as a list.
    EXPECT_TRUE(all.body["timeline_chunks"].is_array());
}

TEST_F(RecordTest, OtherUsersRecordsStayHidden) {
    const std::string id = createNote("mine");
    server.createAccount("13800000009", "pw");
    NotesTestClient other(server, "device-b");
    ASSERT_EQ(other.signIn("13800000009", "pw").code(), "OperationSuccess");
    EXPECT_EQ(other.send("GET", "/common_notes?update_at=0").body["notes"].size(), 0u);
    // The answer is the same as for a deleted note, so it does not tell the other account that the
    // id exists.
    EXPECT_EQ(other.send("GET", "/common_note?note_id=" + id).code(), "NoteNotFound");
    EXPECT_EQ(other.send("DELETE", "/common_note?note_id=" + id).code(), "NoteNotFound");
}

} // namespace
} // namespace qx::server::test
