#include "platform/dispatch/MainLoop.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Completions run on the main queue; the test thread pumps it.
    qx::dispatch::MainLoop::bindToCurrentThread();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
