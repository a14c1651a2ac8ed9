// The home window's pictures over the run's signed-in account: each tab with its screen, a new
// account without notes, screens not built, the refresh spin, the settings pop menu (every row
// showing) and full screen.
#include "shell/gallery/GalleryScene.h"

#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Animation.h"
#include "screens/interfaces/QXScreenRegistry.h"
#include "screens/todo/QXTodoController.h"
#include "shell/QXHomeWindowController.h"
#include "shell/QXPalletView.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <functional>
#include <memory>

namespace {

std::unique_ptr<QXHomeWindowController> home;
QXScreenRegistry saved;

// Runs the events until the to-do screen's loads have shown (they run on a background queue).
void waitForTodo(QXHomeController* h) {
    auto* todo = dynamic_cast<QXTodoController*>(h->todoController());
    QElapsedTimer timer;
    timer.start();
    while (todo && todo->isLoading() && timer.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        qx::dispatch::MainLoop::drain();
    }
}

// The home window over the account of the run, with the screens of the program; without them
// when `withTabs` is false (the registry is emptied for that window only).
QWidget* showHome(bool withTabs, const std::function<void(QXHomeController*)>& then = {}) {
    saved = QXScreenRegistry::shared();
    if (!withTabs) QXScreenRegistry::shared() = QXScreenRegistry{};
    home = std::make_unique<QXHomeWindowController>();
    home->window()->move(60, 60);
    home->showWindow();
    if (then) then(home->homeController());
    return home->window();
}

void showTodo(QXHomeController* h) {
    h->todoEvent();
    waitForTodo(h);
}

std::unique_ptr<QLabel> screenPicture;

// The home window as the screen shows it: its corners against the desktop.
QWidget* onScreen(QWidget* window) {
    screenPicture = qx::gallery::pictureWithSheet(window, Qt::black);
    return screenPicture.get();
}

void closeHome() {
    screenPicture.reset();
    home.reset();
    QXScreenRegistry::shared() = saved;
}

const bool registered = [] {
    using qx::gallery::registerScene;
    registerScene({"home_tab_common", [] { return showHome(true); }, closeHome});
    registerScene({"home_tab_todo", [] { return showHome(true, showTodo); }, closeHome});
    registerScene({"home_tab_timeline",
                   [] { return showHome(true, [](QXHomeController* h) { h->timelineEvent(); }); },
                   closeHome});
    registerScene({"home_tab_remind",
                   [] { return showHome(true, [](QXHomeController* h) { h->remindEvent(); }); },
                   closeHome});
    registerScene({"home_screens_not_built", [] { return showHome(false); }, closeHome});
    registerScene({"home_new_account",
                   [] {
                       if (!qx::gallery::signInNewAccount()) return static_cast<QWidget*>(nullptr);
                       return showHome(true);
                   },
                   [] {
                       closeHome();
                       qx::gallery::seedSignedInAccount();
                   }});
    registerScene({"home_refresh_spinning",
                   [] {
                       return showHome(true, [](QXHomeController* h) {
                           h->startRotationAnimationForButton(h->refreshBtn);
                           // Held an eighth of a turn in, so every run draws the same angle.
                           if (QAbstractAnimation* spin = qx::ui::Animator::animationForKey(
                                   h->refreshBtn, QXHomeController::kRotationAnimationKey)) {
                               spin->pause();
                               spin->setCurrentTime(125);
                           }
                       });
                   },
                   closeHome});
    registerScene({"home_on_screen", [] { return onScreen(showHome(true)); }, closeHome});
    registerScene({"home_pop_menu",
                   [] { return showHome(true, [](QXHomeController* h) { h->setEvent(); }); },
                   closeHome});
    registerScene({"home_full_screen",
                   [] {
                       QWidget* window = showHome(true);
                       window->showFullScreen();
                       return window;
                   },
                   closeHome});
    return true;
}();

} // namespace
