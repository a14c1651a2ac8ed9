#pragma once
#include "sync/QXShellHooks.h"

// The hooks of a run without a screen: every call is written to the platform log. An alert
// cannot be shown, so it ends (asynchronously, on the main queue) with QXAlertNoWindowReturn:
// nothing waits for a button nobody can press, and nothing is confirmed on the user's behalf.
class QXHeadlessShellHooks : public QXShellHooks {
public:
    void showTipMessageInWindow(const std::string& message) override;
    void hideHUD() override;
    void showAlertSheet(const QXAlertSheet& alert,
                        std::function<void(std::int64_t returnCode)> completion) override;
    void setPasteboardString(const std::string& text) override;
    void closeAllWindows() override;
    void enterLoginWindowController() override;
};
