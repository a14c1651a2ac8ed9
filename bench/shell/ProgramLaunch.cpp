#include "ProgramLaunch.h"

#include "ProcessSettle.h"
#include "ShellBenchContext.h"

#include "platform/ui/Application.h"
#include "shell/QXHomeController.h"
#include "shell/QXHomeWindowController.h"
#include "shell/QXQtShellHooks.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

std::shared_ptr<AppDelegate> launchProgram() {
    const bool activeAlready = QGuiApplication::applicationState() == Qt::ApplicationActive;
    AppDelegate::Options options;
    options.quit = [] {};
    auto delegate = std::make_shared<AppDelegate>(std::move(options));
    qx::ui::Application::setDelegate(delegate);
    delegate->applicationDidFinishLaunching();
    if (activeAlready) {
        std::weak_ptr<AppDelegate> weak = delegate;
        QMetaObject::invokeMethod(
            qApp,
            [weak] {
                if (auto program = weak.lock()) program->applicationDidBecomeActive();
            },
            Qt::QueuedConnection);
    }
    return delegate;
}

void releaseProgram(std::shared_ptr<AppDelegate>& delegate) {
    // Every launch's refresh chain runs to its end, as in a program left open, so each round
    // does the same work; what runs after that (the account and version requests) is the
    // caller's to settle.
    qx::test::settleEvents();
    if (QXHomeWindowController* home = delegate->homeWindowController())
        if (QXHomeController* controller = home->homeController())
            if (!shellbench::pumpUntil([controller] {
                    return !controller->isRefreshing() && !controller->isRefreshPending();
                }))
                benchFail("the home window's refresh chain did not end");
    QXQtShellHooks::closeEveryWindow();
    qx::test::settleEvents();
    qx::ui::Application::setDelegate(nullptr);
    delegate.reset();
    for (QWidget* window : QApplication::topLevelWidgets())
        window->deleteLater();
    qx::test::settleEvents();
}
