// With a data file, a new server on the same file goes on where the last one stopped.
#include <gtest/gtest.h>

#include "NotesServer.h"
#include "NotesTestClient.h"
#include "support/TempHome.h"

namespace qx::server::test {
namespace {

using nlohmann::json;

TEST(PersistenceTest, RecordsSessionsAndStampsSurviveARestart) {
    qx::test::TempHome home;
    NotesServerOptions options;
    options.dataFile = home.file("notes.sqlite");
    std::string session, userId;
    std::int64_t firstStamp = 0;
    {
        NotesServer first(options);
        ASSERT_TRUE(first.start()) << first.error();
        userId = first.createAccount("13800000004", "pw");
        NotesTestClient c(first);
        ASSERT_EQ(c.signIn("13800000004", "pw").code(), "OperationSuccess");
        session = c.sessionId;
        firstStamp = c.send("POST", "/common_note", json{{"title", "kept"}}).body["update_at"];
    }
    NotesServer second(options);
    ASSERT_TRUE(second.start()) << second.error();
    // The clock is set far back: stamps still rise past the stored ones.
    second.setTime(1'000'000);
    NotesTestClient c(second);
    c.sessionId = session;
    Reply created = c.send("POST", "/common_note", json{{"title", "new"}});
    ASSERT_EQ(created.code(), "OperationSuccess") << created.body;
    EXPECT_GT(created.body["update_at"], firstStamp);
    EXPECT_EQ(second.recordCount("common_note", userId), 2);
    EXPECT_EQ(second.userIdForUsername("13800000004"), userId);
}

TEST(PersistenceTest, UnusableDataFileFailsToStart) {
    NotesServerOptions options;
    options.dataFile = "/nonexistent-folder/notes.sqlite";
    NotesServer server(options);
    EXPECT_FALSE(server.start());
    EXPECT_FALSE(server.error().empty());
    EXPECT_TRUE(server.createAccount("13800000005", "pw").empty());
}

} // namespace
} // namespace qx::server::test
