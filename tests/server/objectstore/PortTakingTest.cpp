// The port the store is told to take: one held only by a connection in TIME_WAIT is taken; one
// that another program listens on is refused with the system's reason and the option to use.
#include "ExitedProcess.h"
#include "PortHolders.h"
#include "StoreTestSupport.h"

namespace qx::server::test {
namespace {

TEST(ObjectStorePortTaking, APortHeldOnlyByTimeWaitIsTaken) {
    const int port = timeWaitPort();
    ASSERT_GT(port, 0);
    ASSERT_FALSE(plainBindSucceeds(port)); // the closed connection still holds it

    TempDir dir;
    ObjectStoreOptions options;
    options.dataDir = dir.path() / "data";
    options.port = port;
    ObjectStoreServer store(options);
    std::string error;
    ASSERT_TRUE(store.start(&error)) << error;
    EXPECT_EQ(store.port(), port);
}

TEST(ObjectStorePortTaking, APortAnotherProgramListensOnNamesTheReasonAndTheOption) {
    LoopbackSocket holder;
    ASSERT_TRUE(holder.bind(0) && holder.listen());
    const std::string port = std::to_string(holder.port());
    TempDir dir;

    const ExitedProcess run = runToEnd(
        {QX_OBJECTSTORE_EXECUTABLE, "--port", port, "--data-dir", (dir.path() / "data").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errorOutput, "qx-objectstore: cannot listen on 127.0.0.1:" + port +
                                   ": Address already in use (--port N picks another port, "
                                   "--port 0 any free one)\n");
}

} // namespace
} // namespace qx::server::test
