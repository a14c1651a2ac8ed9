#pragma once

namespace qx::ui {

// Lets the Qt event loop drain the dispatch main queue: every block queued on the main queue
// (completions of the HTTP and MQTT libraries included) runs inside the Qt loop, on the thread
// of the QCoreApplication, without polling.
class MainLoopBridge {
public:
    // Call on the Qt main thread after the QCoreApplication exists. Blocks already queued run
    // on the next turn of the Qt loop.
    static void install();
    // Removes the waker; queued blocks then wait for the next install or pump.
    static void uninstall();
    static bool isInstalled();
};

} // namespace qx::ui
