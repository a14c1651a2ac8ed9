#pragma once
#include <memory>

class QWidget;

namespace qx::ui {

// What the screens ask of the application delegate: the routes between the three top-level
// windows and the logout that every voluntary path takes. The shell implements it and sets it
// as the shared application's delegate at start-up; screens reach it through
// Application::delegate() and never link the shell. Main thread only.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    // A new login window, centred and in front.
    virtual void enterLoginWindowController() = 0;
    // A new first-sync window (after a successful sign-in).
    virtual void enterSyncDataWindowController() = 0;
    // A new home window.
    virtual void enterHomeWindowController() = 0;
    // The home window of this run, or nullptr (the editor's alerts use it as their parent).
    virtual QWidget* homeWindow() = 0;
    // A voluntary logout (settings menu, account page): open screens store what they hold
    // locally, the stored account is removed, every window closes and the login window opens.
    // Sends nothing to the server.
    virtual void logout() = 0;
};

class Application {
public:
    // The shared application's delegate; nullptr before the shell (or a test) sets one.
    static std::shared_ptr<ApplicationDelegate> delegate();
    // Sets the delegate (nullptr clears it); answers the previous one.
    static std::shared_ptr<ApplicationDelegate> setDelegate(std::shared_ptr<ApplicationDelegate> d);
};

} // namespace qx::ui
