#pragma once
#include "sync/QXShellHooks.h"

#include <atomic>
#include <string>

// The request layer's hooks over the program's widgets: toasts over the key window, the
// progress HUD, alerts as sheets on the key window, the clipboard, closing every window and the
// delegate's routes. Installed by the program at launch.
class QXQtShellHooks : public QXShellHooks {
public:
    void showTipMessageInWindow(const std::string& message) override;
    void hideHUD() override;
    void showAlertSheet(const QXAlertSheet& alert,
                        std::function<void(std::int64_t returnCode)> completion) override;
    void setPasteboardString(const std::string& text) override;
    void closeAllWindows() override;
    void enterLoginWindowController() override;
    void storeOpenScreensLocally() override;

    // Toasts shown through the hooks so far in this process: the first sync tells by it
    // whether the request layer already told the user about a failed step.
    static long toastsShown() { return toastsShown_.load(); }
    // The text of the newest toast shown through the hooks (main thread).
    static std::string lastToastMessage() { return lastToastMessage_; }

    // Closes every top-level window of the application (hidden ones stay hidden); shared with
    // the delegate's logout.
    static void closeEveryWindow();

private:
    static inline std::atomic<long> toastsShown_{0};
    static inline std::string lastToastMessage_;
};
