#include "platform/dispatch/MainLoop.h"

#include <gtest/gtest.h>

#include <cstring>

// A resumable upload run by a child process that the kill test ends (ResumeAfterKillTests.cpp).
int runResumableUploadHelper(int argc, char** argv);

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--resumable-upload-helper") == 0)
        return runResumableUploadHelper(argc, argv);
    // Completions run on the main queue; the test thread pumps it.
    qx::dispatch::MainLoop::bindToCurrentThread();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
