// The program as main makes it, for screen tests that need the real application delegate and
// home window around their screen: launched with the stored account, its quits counted. Header
// only, so the test support library itself stays free of the shell.
#pragma once

#include "platform/ui/Application.h"
#include "shell/AppDelegate.h"
#include "shell/QXHomeController.h"
#include "shell/QXHomeWindowController.h"

#include <functional>
#include <memory>

namespace qx::test {

struct LaunchedProgram {
    std::shared_ptr<AppDelegate> delegate;
    int quits = 0;

    // Launches the delegate (attached to the application, no tray) and lets the launch settle;
    // the home window's controller, or null when no home window came.
    QXHomeController* launchHome(const std::function<void()>& settle) {
        AppDelegate::Options options;
        options.quit = [this] { ++quits; };
        options.trayAvailable = false;
        options.attachToApplication = true;
        delegate = std::make_shared<AppDelegate>(std::move(options));
        ui::Application::setDelegate(delegate);
        delegate->applicationDidFinishLaunching();
        settle();
        return delegate->homeWindowController() ? delegate->homeWindowController()->homeController()
                                                : nullptr;
    }
    // Lets go of the delegate, before the screen fixture's own tear-down.
    void endProgram() {
        ui::Application::setDelegate(nullptr);
        delegate.reset();
    }
};

} // namespace qx::test
