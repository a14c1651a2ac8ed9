#pragma once
#include "sync/QXShellHooks.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qx::test {

// Shell hooks that record every call, so a test can see what the user would have seen, and
// can press an alert's button (which runs the alert's completion as the shell would).
class RecordingShellHooks : public QXShellHooks {
public:
    struct Alert {
        QXAlertSheet sheet;
        std::function<void(std::int64_t)> completion;
        bool ended = false;
    };

    void showTipMessageInWindow(const std::string& message) override;
    void hideHUD() override;
    void showAlertSheet(const QXAlertSheet& alert,
                        std::function<void(std::int64_t returnCode)> completion) override;
    void setPasteboardString(const std::string& text) override;
    void closeAllWindows() override;
    void enterLoginWindowController() override;
    void storeOpenScreensLocally() override;

    std::vector<std::string> toasts() const;
    std::vector<Alert> alerts() const;
    // Alerts shown and not yet ended.
    int openAlerts() const;
    int hudHides() const;
    int windowClosings() const;
    int loginWindowsEntered() const;
    // How often the screens were asked to store their edits, and whether an account was
    // stored at the last of those calls.
    int screenStores() const;
    bool accountStoredAtLastScreenStore() const;
    std::string pasteboard() const;
    // What an open screen does when asked to store its edits (an editor saving its text);
    // runs on the main thread inside storeOpenScreensLocally.
    void setOnScreenStore(std::function<void()> action);

    // Ends the oldest open alert with the button at index (0: the first); false when no alert
    // is open. Call on the main thread.
    bool pressAlertButton(int index = 0);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> toasts_;
    std::vector<Alert> alerts_;
    int hudHides_ = 0, windowClosings_ = 0, loginWindows_ = 0, screenStores_ = 0;
    bool accountAtScreenStore_ = false;
    std::string pasteboard_;
    std::function<void()> onScreenStore_;
};

} // namespace qx::test
