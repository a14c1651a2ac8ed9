#include "platform/dispatch/MainLoop.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

// An offscreen application for the view tests; the dispatch main queue is bound to this thread.
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    qx::dispatch::MainLoop::bindToCurrentThread();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
