// The server executable's test hooks, armed from the command line: a dropped reply after the
// commit, and the announcement of a request count another process waits for.
#include "E2EFixture.h"

namespace qx::test {
namespace {

using ServerHooks = E2ETest;

TEST_F(ServerHooks, ADroppedReplyLeavesTheCommittedCreatePendingOnTheClient) {
    startServer({"--fault", "/common_note:drop-reply", "--announce-requests", "2"});
    const auto run = signInClient("A", {"common N n", "common M m"});
    // Sign-in, then the first create: its reply is dropped after the server stored it.
    EXPECT_TRUE(serverProcess().waitForLine("requests 2", std::chrono::minutes(1)));
    EXPECT_TRUE(run.printed("edit 1 common N pending"));
    EXPECT_TRUE(run.printed("edit 2 common M ok")); // the fault applied once
    EXPECT_EQ(serverSnapshot().at("common_note").size(), 2u);
}

TEST_F(ServerHooks, BadHookOptionsAreRefused) {
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--fault", "common_note:drop-reply"},
                                               {"--fault", "/common_note:explode"},
                                               {"--fault", "/common_note:drop-reply:0"},
                                               {"--announce-requests", "none"}}) {
        ChildProcess server(QX_E2E_SERVER, args);
        EXPECT_EQ(server.finish(), 2) << args[1];
        EXPECT_TRUE(server.lines().empty());
    }
}

} // namespace
} // namespace qx::test
