#include "platform/dispatch/MainLoop.h"
#include "platform/ui/MainLoopBridge.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

// The main of the shell's and the screens' test programs: an offscreen application whose
// event loop drains the dispatch main queue, as in the program.
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    qx::dispatch::MainLoop::bindToCurrentThread();
    qx::ui::MainLoopBridge::install();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
