// The port the server is told to take: one held only by a connection in TIME_WAIT is taken; one
// that another program listens on is refused with the system's reason and the option to use.
#include <gtest/gtest.h>

#include "ExitedProcess.h"
#include "NotesServer.h"
#include "PortHolders.h"

namespace qx::server::test {
namespace {

TEST(PortTakingTest, APortHeldOnlyByTimeWaitIsTaken) {
    const int port = timeWaitPort();
    ASSERT_GT(port, 0);
    ASSERT_FALSE(plainBindSucceeds(port)); // the closed connection still holds it

    NotesServerOptions options;
    options.port = port;
    NotesServer server(options);
    ASSERT_TRUE(server.start()) << server.error();
    EXPECT_EQ(server.port(), port);
}

TEST(PortTakingTest, APortAnotherProgramListensOnNamesTheReasonAndTheOption) {
    LoopbackSocket holder;
    ASSERT_TRUE(holder.bind(0) && holder.listen());
    const std::string port = std::to_string(holder.port());

    NotesServerOptions options;
    options.port = holder.port();
    NotesServer server(options);
    EXPECT_FALSE(server.start());
    EXPECT_EQ(server.error(), "cannot listen on 127.0.0.1:" + port + ": Address already in use");

    const ExitedProcess run = runToEnd({QX_NOTES_SERVER_EXECUTABLE, "--port", port});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errorOutput, "qxnotes-server: cannot listen on 127.0.0.1:" + port +
                                   ": Address already in use (--port N picks another port, "
                                   "--port 0 any free one)\n");
}

} // namespace
} // namespace qx::server::test
