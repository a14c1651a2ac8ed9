// The full download is written as it is read: slice by slice within the memory budget the
// request bodies share, the bytes those of the reply built whole, a reader that stops holding
// one slice and no lock, and a record deleted meanwhile sent again as its tombstone. It is
// refused only when the budget has no room for its first slice.
#include <gtest/gtest.h>

#include "NotesServer.h"
#include "NotesTestClient.h"
#include "RawConnection.h"

#include <set>
#include <string>

namespace qx::server::test {
namespace {

using nlohmann::json;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

class FullDownloadStream : public ::testing::Test {
protected:
    void start(std::size_t budget) {
        NotesServerOptions options;
        options.maxBodyBytesInFlight = budget;
        server = std::make_unique<NotesServer>(options);
        ASSERT_TRUE(server->start()) << server->error();
        userId = server->createAccount("13800000001", "secret-1");
        client = std::make_unique<NotesTestClient>(*server);
        ASSERT_EQ(client->signIn("13800000001", "secret-1").code(), "OperationSuccess");
    }

    // Sends the signed GET of the full download over `connection`, as the client signs it.
    void askForAll(RawConnection& connection) {
        const std::string target = "/upgrade/all";
        const std::string timestamp = std::to_string(server->nowMicroseconds() / 1'000'000);
        const std::string nonce = freshNonce();
        const std::string signature =
            md5Hex(server->baseURL() + target + client->sessionId + timestamp + nonce);
        ASSERT_TRUE(connection.connected());
        ASSERT_TRUE(connection.sendAll("GET " + target +
                                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                       "DeviceId: device-a\r\nSignature: " +
                                       signature + "\r\nTimestamp: " + timestamp + "\r\nNonce: " +
                                       nonce + "\r\nSessionId: " + client->sessionId + "\r\n\r\n"));
    }

    // The body of a whole chunked reply (head included in `reply`); empty when it is cut.
    static std::string chunkedBody(const std::string& reply) {
        std::size_t at = reply.find("\r\n\r\n");
        if (at == std::string::npos) return {};
        at += 4;
        std::string body;
        for (;;) {
            const std::size_t lineEnd = reply.find("\r\n", at);
            if (lineEnd == std::string::npos) return {};
            const std::size_t size = std::stoul(reply.substr(at, lineEnd - at), nullptr, 16);
            at = lineEnd + 2;
            if (size == 0) return body;
            if (at + size + 2 > reply.size()) return {};
            body.append(reply, at, size);
            at += size + 2;
        }
    }

    void seedNotes(int count, std::size_t textBytes) {
        for (int first = 0; first < count; first += 100) {
            json batch = json::array();
            for (int i = first; i < std::min(count, first + 100); ++i)
                batch.push_back({{"note_id", "c" + std::to_string(i)},
                                 {"title", "便签"},
                                 {"content", std::string(textBytes, 'a' + i % 26)}});
            ASSERT_EQ(server->seed("common_note", userId, batch), static_cast<int>(batch.size()));
        }
    }

    std::unique_ptr<NotesServer> server;
    std::unique_ptr<NotesTestClient> client;
    std::string userId;
};

TEST_F(FullDownloadStream, TheBytesAreThoseOfTheReplyBuiltWhole) {
    start(NotesServerOptions{}.maxBodyBytesInFlight);
    ASSERT_EQ(server->seed("common_note", userId,
                           {{{"note_id", "c1"}, {"title", "一"}, {"content", "\"quoted\" \\ 文"}},
                            {{"note_id", "c2"}, {"title", "two"}},
                            {{"note_id", "c3"}, {"title", "three"}}}),
              3);
    ASSERT_EQ(server->seed("todo_note", userId, {{{"note_id", "d1"}, {"title", "to-do"}}}), 1);
    ASSERT_EQ(server->seed("todo_chunk", userId,
                           {{{"note_id", "d1"}, {"chunk_id", "d1-a"}, {"content", "x"}},
                            {{"note_id", "d1"}, {"chunk_id", "d1-b"}, {"done", "on"}}}),
              2);
    ASSERT_EQ(server->seed("timeline_note", userId, {{{"note_id", "t1"}}}), 1);
    ASSERT_EQ(server->seed("timeline_chunk", userId, {{{"note_id", "t1"}, {"chunk_id", "t1-a"}}}),
              1);
    ASSERT_EQ(client->send("DELETE", "/common_note?note_id=c2").code(), "OperationSuccess");

    // The reply as it was built whole: the members by key, each list oldest first, live
    // records only.
    auto recordsOf = [&](const char* kind, std::vector<std::string> ids) {
        json list = json::array();
        for (const std::string& id : ids)
            list.push_back(server->record(kind, userId, id));
        return list;
    };
    const json whole = {{"code", "OperationSuccess"},
                        {"msg", "success"},
                        {"common_notes", recordsOf("common_note", {"c1", "c3"})},
                        {"todo_notes", recordsOf("todo_note", {"d1"})},
                        {"todo_chunks", recordsOf("todo_chunk", {"d1-a", "d1-b"})},
                        {"timeline_notes", recordsOf("timeline_note", {"t1"})},
                        {"timeline_chunks", recordsOf("timeline_chunk", {"t1-a"})}};

    RawConnection connection(server->port());
    askForAll(connection);
    const std::string reply = connection.readAll();
    ASSERT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply.substr(0, 200);
    EXPECT_NE(reply.find("Transfer-Encoding: chunked"), std::string::npos);
    EXPECT_EQ(chunkedBody(reply), whole.dump(-1, ' ', false, json::error_handler_t::replace));
    EXPECT_EQ(server->memoryFigures().bodies, 0u);
}

// A chunked reply has no Content-Length: its head announces the length it is expected to
// reach, for the client's progress. Records of several kinds and sizes, close to the real one.
TEST_F(FullDownloadStream, TheHeadAnnouncesTheLengthTheReplyWillReach) {
    start(NotesServerOptions{}.maxBodyBytesInFlight);
    struct Case {
        int notes;
        std::size_t textBytes;
    };
    for (const Case& c : {Case{0, 0}, Case{1, 10}, Case{300, 100}, Case{600, 2 * kKiB}}) {
        SCOPED_TRACE(std::to_string(c.notes) + " more notes of " + std::to_string(c.textBytes));
        seedNotes(c.notes, c.textBytes);
        RawConnection connection(server->port());
        askForAll(connection);
        const std::string reply = connection.readAll();
        const std::string head = reply.substr(0, reply.find("\r\n\r\n"));
        const std::string field = "\r\nX-Expected-Length: ";
        const std::size_t at = head.find(field);
        ASSERT_NE(at, std::string::npos) << head;
        const double announced = double(std::stoull(head.substr(at + field.size())));
        const double actual = double(chunkedBody(reply).size());
        ASSERT_GT(actual, 0);
        EXPECT_NEAR(announced / actual, 1.0, 0.1) << announced << " against " << actual;
    }
}

TEST_F(FullDownloadStream, AReaderThatStopsHoldsOneSliceAndNoLock) {
    // 12 MiB stored against a budget of 4 MiB; the server writes a slice of 256 KiB at a time.
    const std::size_t budget = 4 * kMiB;
    start(budget);
    seedNotes(800, 15 * kKiB);

    RawConnection reader(server->port(), 30, 4096);
    askForAll(reader);
    const std::string start = reader.readSome(64 * kKiB);
    ASSERT_EQ(start.rfind("HTTP/1.1 200", 0), 0u) << start.substr(0, 200);

    // While the reader reads nothing, other requests are answered: the reply holds no lock
    // between its slices. The first note is deleted now, after it went out.
    ASSERT_EQ(client->send("DELETE", "/common_note?note_id=c0").code(), "OperationSuccess");
    const Reply pulled = client->send("GET", "/upgrade/todo_notes?update_at=0");
    ASSERT_EQ(pulled.code(), "OperationSuccess");
    // What the stalled reply holds: one slice (its text and the reading of one record), far
    // below the account and the budget.
    EXPECT_LE(server->memoryFigures().bodies, 512 * kKiB);

    const std::string reply = start + reader.readAll();
    const json body = json::parse(chunkedBody(reply), nullptr, false);
    ASSERT_TRUE(body.is_object()) << reply.size();
    const json& notes = body["common_notes"];
    std::set<std::string> live;
    int tombstones = 0;
    for (const json& note : notes) {
        if (note.value("delete_at", std::int64_t{0}) == 0)
            live.insert(note.value("note_id", ""));
        else
            tombstones += note.value("note_id", "") == "c0";
    }
    // Every note, and the first one's delete after it: the client ends without it.
    EXPECT_EQ(live.size(), 800u);
    EXPECT_EQ(tombstones, 1);
    EXPECT_EQ(notes.back().value("note_id", ""), "c0");
    EXPECT_NE(notes.back().value("delete_at", std::int64_t{0}), 0);

    const auto figures = server->memoryFigures();
    EXPECT_LE(figures.bodiesHighest, budget);
    EXPECT_LE(figures.bodiesHighest, 1 * kMiB); // slices, not the account
    EXPECT_EQ(figures.bodies, 0u);
}

TEST_F(FullDownloadStream, RefusedOnlyWhenTheBudgetHasNoRoomForOneSlice) {
    // A note whose reading alone is past the budget: nothing is written, the client is told
    // the server is busy (and may try again).
    start(256 * kKiB);
    seedNotes(1, 200 * kKiB);
    const Reply refused = client->send("GET", "/upgrade/all");
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.code(), "ServerBusy");
    EXPECT_EQ(server->memoryFigures().bodies, 0u);
}

} // namespace
} // namespace qx::server::test
