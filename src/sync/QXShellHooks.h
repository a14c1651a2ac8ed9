#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Alert styles and return codes as the alert sheets use them.
inline constexpr std::int64_t QXAlertStyleWarning = 0;
inline constexpr std::int64_t QXAlertStyleInformational = 1;
inline constexpr std::int64_t QXAlertStyleCritical = 2;
// The return code of the first button; the next buttons count up from it.
inline constexpr std::int64_t QXAlertFirstButtonReturn = 1000;
// The sheet ended without a button: no window could show it (a headless run).
inline constexpr std::int64_t QXAlertNoWindowReturn = -1001;

// One alert shown as a sheet on the application's key window.
struct QXAlertSheet {
    std::int64_t style = QXAlertStyleCritical;
    std::string messageText;
    std::vector<std::string> buttons;
};

// Everything the synchronisation library asks of the screen: toasts, the progress HUD, alert
// sheets, the pasteboard, closing the windows and opening the login window. The library has no
// user interface of its own; the shell installs an implementation over its widgets at start-up.
// Until then a headless default logs each call. Tests install a recorder.
//
// Every call is made on the main thread.
class QXShellHooks {
public:
    virtual ~QXShellHooks() = default;

    // The toast with the text (QXToastView showTipMessageInWindow).
    virtual void showTipMessageInWindow(const std::string& message) = 0;
    // Hides the progress HUD if one is shown (QXProgressHUD hideHUD).
    virtual void hideHUD() = 0;
    // Shows the alert as a sheet on the key window; completion must run exactly once, on the
    // main thread, with the return code of the button that ended it (QXAlertFirstButtonReturn
    // for the first) or QXAlertNoWindowReturn when the alert could not be shown.
    virtual void showAlertSheet(const QXAlertSheet& alert,
                                std::function<void(std::int64_t returnCode)> completion) = 0;
    // Clears the general pasteboard and puts the text on it as plain text.
    virtual void setPasteboardString(const std::string& text) = 0;
    // Closes every window of the application.
    virtual void closeAllWindows() = 0;
    // The application delegate's enterLoginWindowController: opens the login window.
    virtual void enterLoginWindowController() = 0;
    // Asks every open screen to store the edits it holds in the local tables, while the
    // account is still stored (a forced logout calls it before removing the account).
    virtual void storeOpenScreensLocally() {}

    // The installed hooks (the headless default when none is installed). Thread-safe.
    static std::shared_ptr<QXShellHooks> current();
    // Installs hooks; nullptr restores the headless default. Answers the previous hooks.
    static std::shared_ptr<QXShellHooks> install(std::shared_ptr<QXShellHooks> hooks);
};
