// The shell's own windows for the gallery: the first-sync window at 0, 60 and 100, the forced
// logout's alert over the home window and the logout confirmation of the settings menu.
#include "shell/gallery/GalleryScene.h"

#include "shell/QXHomeController.h"
#include "shell/QXHomeWindowController.h"
#include "shell/QXPalletView.h"
#include "shell/QXQtShellHooks.h"
#include "shell/QXSyncDataController.h"
#include "shell/QXSyncDataWindowController.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>

#include <algorithm>
#include <memory>

namespace {

// Owners of what the current scene shows, kept until cleanup() because the picture is grabbed
// after the show function has returned.
std::unique_ptr<QXSyncDataWindowController> sync;
std::unique_ptr<QXHomeWindowController> home;
std::unique_ptr<QLabel> picture;

// Alerts opened by the shell have no owner in this file, so visible message boxes are looked up
// among the top-level widgets and closed before the windows under them are destroyed. The list is
// a copy, so closing a box does not disturb the loop.
void cleanup() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) box->done(0);
    picture.reset();
    home.reset();
    sync.reset();
}

QWidget* showSync(int value) {
    sync = std::make_unique<QXSyncDataWindowController>(false);
    sync->showWindow();
    // The bar is set by hand after the window is shown, which gives each scene an exact value to
    // picture.
    sync->syncDataController()->progressView()->setValue(value);
    return sync->window();
}

QWidget* showHome() {
    home = std::make_unique<QXHomeWindowController>();
    home->showWindow();
    return home->window();
}

// Needs showHome() and the alert to have come first. The transparent desk leaves the picture clear
// wherever the screenshot itself has no colour.
QWidget* homeWithAlert() {
    picture = qx::gallery::pictureWithSheet(home->window(), Qt::transparent);
    return picture.get();
}

const bool registered[] = {
    qx::gallery::registerScene({"shell_first_sync_0", [] { return showSync(0); }, cleanup}),
    qx::gallery::registerScene({"shell_first_sync_60", [] { return showSync(60); }, cleanup}),
    qx::gallery::registerScene({"shell_first_sync_100", [] { return showSync(100); }, cleanup}),
    qx::gallery::registerScene({"shell_forced_logout_alert",
                                [] {
                                    // The returned window is ignored: the picture to grab is the
                                    // label from homeWithAlert().
                                    showHome();
                                    QXQtShellHooks().showAlertSheet(
                                        {QXAlertStyleCritical, "登录已过期，请重新登录", {"确定"}},
                                        [](std::int64_t) {});
                                    return homeWithAlert();
                                },
                                cleanup}),
    qx::gallery::registerScene({"shell_logout_confirmation",
                                [] {
                                    showHome();
                                    QXHomeController* controller = home->homeController();
                                    // Opens the settings menu, which palletView() then gives
                                    // access to. Without a menu the block below is skipped and the
                                    // picture shows the home window with no confirmation.
                                    controller->setEvent();
                                    // A click on the row: the menu goes, then it reports.
                                    if (QXPalletView* pallet = controller->palletView()) {
                                        // The callback is copied first because removing the menu
                                        // may destroy it along with its palletBlock. The copy
                                        // stays callable, and it gets the title of the chosen row.
                                        auto block = pallet->palletBlock;
                                        pallet->removeFromSuperview();
                                        block("退出");
                                    }
                                    return homeWithAlert();
                                },
                                cleanup}),
};

} // namespace
