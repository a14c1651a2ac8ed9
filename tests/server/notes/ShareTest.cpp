/*
 * Drives the server through its note sharing endpoints and checks the replies: one share's life
 * from creation to removal, then the two ways of listing shares. One listing takes a page number
 * and a limit, the other follows a cursor from reply to reply, and both must hand out the same
 * shares in the same order. The tests move the server's clock to make shares run out and delete
 * notes to change a share's state. Steps within a test build on each other, since the expected
 * counts depend on what was shared or removed before.
 */
#include <atomic>

#include "NotesServerFixture.h"

namespace qx::server::test {
namespace {

using nlohmann::json;

class ShareTest : public NotesServerFixture {
protected:
    // Fields in extra replace the defaults of the same name, so an empty extra gives a public,
    // permanent share. Failure is recorded with EXPECT because gtest's ASSERT macros need a
    // function that returns void.
    std::string share(const std::string& noteId, const json& extra = json::object()) {
        json body = {{"note_id", noteId},
                     {"note_title", "t"},
                     {"note_type", "common_note"},
                     {"share_type", "public"},
                     {"validity_type", "permanent"}};
        body.update(extra);
        Reply r = client.send("POST", "/note/share", body);
        EXPECT_EQ(r.code(), "OperationSuccess") << r.body;
        return r.body["data"].value("share_id", "");
    }
};

TEST_F(ShareTest, CreateModifyAndUnshare) {
    const std::string note = createNote("n");
    const std::string id = share(note);
    Reply details = client.send("GET", "/note/share?share_id=" + id);
    EXPECT_EQ(details.body["data"]["share_type"], "public");
    EXPECT_EQ(details.body["data"]["is_expired"], false);

    // Each change is applied to a share that is public and permanent, and each must be refused.
    // Five characters are refused as a password here, while the four of "ab12" are accepted below.
    const struct {
        const char* name;
        json change;
    } bad[] = {
        {"private without password", {{"share_type", "private"}}},
        {"password of five", {{"share_type", "private"}, {"access_pwd", "abcde"}}},
        {"unknown duration", {{"validity_type", "default_duration"}, {"validity_duration", "2d"}}},
        {"unknown share type", {{"share_type", "secret"}}},
    };
    for (const auto& c : bad) {
        json body = c.change;
        body["share_id"] = id;
        EXPECT_EQ(client.send("POST", "/note/share/modify", body).code(), "ParamsError") << c.name;
    }
    // A refused change must leave the share as it was, even where the request named a valid new
    // share_type.
    EXPECT_EQ(client.send("GET", "/note/share?share_id=" + id).body["data"]["share_type"],
              "public");

    Reply modified = client.send("POST", "/note/share/modify",
                                 json{{"share_id", id},
                                      {"share_type", "private"},
                                      {"access_pwd", "ab12"},
                                      {"validity_type", "default_duration"},
                                      {"validity_duration", "7d"}});
    ASSERT_EQ(modified.code(), "OperationSuccess") << modified.body;
    EXPECT_EQ(modified.body["data"]["remaining_days"], 7);
    // Eight days is one day past the seven-day duration set above. The LL suffix keeps the
    // product, 691,200,000,000 microseconds, out of 32-bit arithmetic.
    server.setTime(server.nowMicroseconds() + 8LL * 24 * 3600 * 1'000'000);
    ASSERT_EQ(client.signIn(kUser, kPassword).code(), "OperationSuccess");
    EXPECT_EQ(client.send("GET", "/note/share?share_id=" + id).body["data"]["is_expired"], true);
    // The share that ran out is still listed, but it has moved from the valid state to the expired
    // one.
    EXPECT_EQ(
        client.send("GET", "/note/page_shares?page=1&limit=20&state=expired").body["data"]["count"],
        1);
    EXPECT_EQ(
        client.send("GET", "/note/page_shares?page=1&limit=20&state=valid").body["data"]["count"],
        0);

    ASSERT_EQ(client.send("POST", "/note/unshare", json{{"share_id", id}}).code(),
              "OperationSuccess");
    // Removing a share twice is an error, not a silent success.
    EXPECT_EQ(client.send("POST", "/note/unshare", json{{"share_id", id}}).code(), "ShareNotFound");
    // Sent directly because share() expects success.
    EXPECT_EQ(client
                  .send("POST", "/note/share",
                        json{{"note_id", "missing"},
                             {"note_type", "common_note"},
                             {"share_type", "public"},
                             {"validity_type", "permanent"}})
                  .code(),
              "NoteNotFound");
}

TEST_F(ShareTest, PagesCursorChainsAndBatch) {
    const std::string note = createNote("n");
    std::vector<std::string> ids;
    // All five shares are of one note, so sharing a note again adds a share instead of returning
    // the earlier one.
    for (int i = 0; i < 5; ++i)
        ids.push_back(share(note));

    Reply page2 = client.send("GET", "/note/page_shares?page=2&limit=2&state=all");
    EXPECT_EQ(page2.body["data"]["count"], 5);
    ASSERT_EQ(page2.body["data"]["shares"].size(), 2u);
    // With two to a page, the pages hold ids 4 and 3, then 2 and 1, then 0, so page 2 opens with
    // ids[2].
    EXPECT_EQ(page2.body["data"]["shares"][0]["share_id"], ids[2]); // newest first

    std::vector<std::string> chained;
    std::string cursor;
    int pages = 0;
    // An empty cursor starts the chain. Five shares at two a reply take three replies (2, 2, 1);
    // the cap of ten ends the loop if more never turns false.
    for (bool more = true; more && pages < 10; ++pages) {
        Reply r = client.send("GET", "/note/list_shares?cursor=" + cursor + "&limit=2&state=all");
        ASSERT_EQ(r.code(), "OperationSuccess") << r.body;
        for (const auto& s : r.body["shares"])
            chained.push_back(s["share_id"]);
        more = r.body["more"];
        cursor = r.body["next_cursor"];
    }
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(chained, std::vector<std::string>(ids.rbegin(), ids.rend()));
    // Pages list every share once, in the chain's order; a page past the end is empty.
    std::vector<std::string> paged;
    for (int page = 1; page <= 3; ++page) {
        Reply r = client.send("GET", "/note/page_shares?page=" + std::to_string(page) +
                                         "&limit=2&state=all");
        for (const auto& s : r.body["data"]["shares"])
            paged.push_back(s["share_id"]);
    }
    EXPECT_EQ(paged, chained);
    // The page number fits in 64 bits, but multiplied by the limit of 100 it would not, so this
    // also covers the offset calculation. The count still reports the total of five.
    Reply past =
        client.send("GET", "/note/page_shares?page=999999999999999999&limit=100&state=all");
    EXPECT_EQ(past.body["data"]["count"], 5);
    EXPECT_TRUE(past.body["data"]["shares"].empty());

    // A batch with an unknown share removes nothing.
    EXPECT_EQ(
        client
            .send("POST", "/note/batch_unshare",
                  json{{"shares", json::array({{{"share_id", ids[0]}}, {{"share_id", "nope"}}})}})
            .code(),
        "ShareNotFound");
    // ids[0] exists and came first in the batch, yet it must still be there.
    EXPECT_EQ(
        client.send("GET", "/note/page_shares?page=1&limit=20&state=all").body["data"]["count"], 5);
    EXPECT_EQ(
        client
            .send("POST", "/note/batch_unshare",
                  json{{"shares", json::array({{{"share_id", ids[0]}}, {{"share_id", ids[1]}}})}})
            .code(),
        "OperationSuccess");
    EXPECT_EQ(
        client.send("GET", "/note/page_shares?page=1&limit=20&state=all").body["data"]["count"], 3);

    // A deleted note's shares move to "note_deleted".
    client.send("DELETE", "/common_note?note_id=" + note);
    EXPECT_EQ(client.send("GET", "/note/page_shares?page=1&limit=20&state=note_deleted")
                  .body["data"]["count"],
              3);
}

// Pages of every state, at several page sizes, hand out exactly the shares of the cursor
// chain in its order; many shares share a time, so ties must follow share_id.
TEST_F(ShareTest, PagesOfEveryStateFollowTheCursorChain) {
    // The clock lambda reads this variable by reference, so adding to it moves the server's time
    // at once. Being atomic, it can be read on another thread meanwhile.
    std::atomic<std::int64_t> now{server.nowMicroseconds()};
    server.setClock([&now] { return now.load(); });
    const std::string live = createNote("live"), gone = createNote("gone");
    // Shares 0, 3, 6 and 9 last one day, and shares 0, 4 and 8 belong to the note deleted later.
    // The clock steps only after odd i, so 0 and 1 get the same time, as do 2 and 3, and so on.
    for (int i = 0; i < 11; ++i) {
        const json extra =
            i % 3 == 0 ? json{{"validity_type", "default_duration"}, {"validity_duration", "1d"}}
                       : json::object();
        share(i % 4 == 0 ? gone : live, extra);
        if (i % 2) now += 1000;
    }
    client.send("DELETE", "/common_note?note_id=" + gone);
    now += 2LL * 24 * 3600 * 1'000'000; // the one-day shares have run out
    // The sizes add up to 12 for 11 shares because share 0 is both expired and of a deleted note,
    // and counts under both. Valid means neither: 11 less the six shares 0, 3, 4, 6, 8 and 9
    // leaves 5.
    const std::vector<std::pair<std::string, std::size_t>> states{
        {"all", 11}, {"valid", 5}, {"expired", 4}, {"note_deleted", 3}};
    for (const auto& [state, size] : states) {
        // A limit of 100 exceeds the 11 shares, so one reply holds the whole chain.
        Reply chainReply =
            client.send("GET", "/note/list_shares?cursor=0&limit=100&state=" + state);
        std::vector<std::string> chain;
        for (const auto& s : chainReply.body["shares"])
            chain.push_back(s["share_id"]);
        EXPECT_EQ(chain.size(), size) << state;
        for (int limit : {1, 2, 3, 4, 100}) {
            std::vector<std::string> paged;
            // At a limit of 1, eleven pages hold everything and the twelfth is empty. Larger
            // limits run further past the end, where pages must add nothing while count stays the
            // full total.
            for (int page = 1; page <= 12; ++page) {
                Reply r =
                    client.send("GET", "/note/page_shares?page=" + std::to_string(page) +
                                           "&limit=" + std::to_string(limit) + "&state=" + state);
                ASSERT_EQ(r.code(), "OperationSuccess") << r.body;
                EXPECT_EQ(r.body["data"]["count"], size) << state;
                for (const auto& s : r.body["data"]["shares"])
                    paged.push_back(s["share_id"]);
            }
            EXPECT_EQ(paged, chain) << state << " by " << limit;
        }
    }
}

} // namespace
} // namespace qx::server::test
