// Replies made of large stored texts draw on the memory budget the request bodies share: a
// share page until it is written out (a viewer that does not read holds it), a pull's records
// until its reply is out. Past the budget a share page waits a while and then answers 503, a
// watermark pull stops at a page (the client asks again from its last record), and the full
// download is written in slices.
#include <gtest/gtest.h>

#include "AllocationMeter.h"
#include "NotesServerFixture.h"
#include "RawConnection.h"

#include <memory>
#include <string>
#include <vector>

namespace qx::server::test {
namespace {

using nlohmann::json;

constexpr std::size_t kMiB = 1024 * 1024;

// A common note whose text, in the client's entries format, is `text`.
json noteWithText(const std::string& id, const std::string& text) {
    const json content = {{"version", "101"},
                          {"content", json::array({{{"type", 0}, {"text", text}}})}};
    return {{"note_id", id}, {"title", "长便签"}, {"content", content.dump()}};
}

class ReplyBudget : public NotesServerFixture {};

TEST_F(ReplyBudget, ThirtyTwoUnreadViewsOfAnEightMiBSharePageStayWithinTheBudget) {
    // Before, each view in progress held about 33 MB (1.09 GB for 32 views).
    const std::size_t budget = NotesServerOptions{}.maxBodyBytesInFlight;
    const std::string text(8 * kMiB, 'a');
    ASSERT_EQ(server.seed("common_note", userId, json::array({noteWithText("big", text)})), 1);
    Reply shared = client.send("POST", "/note/share",
                               json{{"note_id", "big"},
                                    {"note_title", "长便签"},
                                    {"note_type", "common_note"},
                                    {"share_type", "public"},
                                    {"validity_type", "permanent"}});
    ASSERT_EQ(shared.code(), "OperationSuccess") << shared.body;
    const std::string path =
        shared.body["data"].value("share_link", "").substr(server.baseURL().size());

    const std::size_t before = AllocationMeter::held();
    AllocationMeter::mark();
    // Viewers that ask and do not read: the server's writes stall on their small windows.
    std::vector<std::unique_ptr<RawConnection>> views;
    for (int i = 0; i < 32; ++i) {
        views.push_back(std::make_unique<RawConnection>(server.port(), 60, 4096));
        ASSERT_TRUE(views.back()->connected());
        ASSERT_TRUE(views.back()->sendAll(
            "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    }
    // Read one after another: the others stay unread meanwhile. Each view gets its page, or
    // is told the server is busy (after waiting a while for room), or had its page cut off
    // when it kept not reading.
    int shown = 0, busy = 0;
    for (auto& view : views) {
        const std::string head = view->readAll(64);
        ASSERT_TRUE(view->closedByServer());
        if (head.rfind("HTTP/1.1 200", 0) == 0)
            ++shown;
        else if (head.rfind("HTTP/1.1 503", 0) == 0)
            ++busy;
        else
            ADD_FAILURE() << head;
    }
    EXPECT_GE(shown, 1);
    EXPECT_EQ(shown + busy, 32);
    // The pages were counted, within the budget...
    const auto figures = server.memoryFigures();
    EXPECT_GE(figures.bodiesHighest, text.size());
    EXPECT_LE(figures.bodiesHighest, budget);
    // ... and what was allocated stayed near it (the stored note read for each page is counted;
    // what the allocator did not hand out is not).
    EXPECT_LT(AllocationMeter::peak() - before, budget + 8 * kMiB);
    EXPECT_EQ(server.memoryFigures().bodies, 0u);
}

TEST(ReplyBudgetPulls, APullOfLargeNotesComesInPagesWithinTheBudget) {
    NotesServerOptions options;
    options.maxBodyBytesInFlight = 16 * kMiB;
    NotesServer server(options);
    ASSERT_TRUE(server.start()) << server.error();
    const std::string userId = server.createAccount("13800000001", "secret-1");
    NotesTestClient client(server);
    ASSERT_EQ(client.signIn("13800000001", "secret-1").code(), "OperationSuccess");
    // 12 notes of 1 MiB, seeded one by one: their stamps rise in this order.
    std::vector<std::string> ids;
    for (int i = 0; i < 12; ++i) {
        ids.push_back("n" + std::to_string(i));
        ASSERT_EQ(server.seed("common_note", userId,
                              json::array({noteWithText(ids.back(), std::string(kMiB, 'a'))})),
                  1);
    }

    const std::size_t before = AllocationMeter::held();
    AllocationMeter::mark();
    // The client's watermark pull: from 1 past the newest stamp it got, until nothing is left.
    std::vector<std::string> pulled;
    std::int64_t watermark = 0;
    int pulls = 0;
    for (;;) {
        Reply r = client.send("GET", "/common_notes?update_at=" + std::to_string(watermark + 1));
        ASSERT_EQ(r.code(), "OperationSuccess") << r.status;
        const json& notes = r.body["notes"];
        if (notes.empty()) break;
        for (const json& note : notes) {
            pulled.push_back(note.value("note_id", ""));
            watermark = std::max(watermark, note.value("update_at", std::int64_t{0}));
        }
        ASSERT_LT(++pulls, 20);
    }
    EXPECT_EQ(pulled, ids);
    EXPECT_GT(pulls, 1); // in pages
    EXPECT_LE(server.memoryFigures().bodiesHighest, options.maxBodyBytesInFlight);
    // The server's pages within the budget, and this client's copy of a page.
    EXPECT_LT(AllocationMeter::peak() - before, options.maxBodyBytesInFlight + 8 * kMiB);

    // The full download goes out in slices: the whole account, within the budget.
    Reply all = client.send("GET", "/upgrade/all");
    ASSERT_EQ(all.code(), "OperationSuccess") << all.status;
    EXPECT_EQ(all.body["common_notes"].size(), ids.size());
    EXPECT_LE(server.memoryFigures().bodiesHighest, options.maxBodyBytesInFlight);
}

} // namespace
} // namespace qx::server::test
