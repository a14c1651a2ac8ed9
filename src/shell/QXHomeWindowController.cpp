/*
 * Builds the home window and keeps its title bar laid out. loadWindow creates the bare window,
 * then windowDidLoad fills it with the home controller's view and hooks the resize and full-screen
 * callbacks. Those callbacks and the first layout all end in updateTitleBarOfWindow, which takes
 * each button's height from titleBarButtonY.
 */
#include "shell/QXHomeWindowController.h"

#include "shell/QXBaseWindow.h"

#include <QPushButton>

#include <cmath>

QXHomeWindowController::QXHomeWindowController()
    : qx::ui::WindowController("QXHomeWindowController") {}

QXHomeWindowController::~QXHomeWindowController() {
    // The view belongs to the window; the controller goes first so nothing it started can
    // reach a half-destroyed view.
    homeController_.reset();
}

QXBaseWindow* QXHomeWindowController::baseWindow() {
    // The cast is unchecked: it holds because loadWindow creates a QXBaseWindow, so the two must
    // change together.
    return static_cast<QXBaseWindow*>(window());
}

QWidget* QXHomeWindowController::loadWindow() {
    auto* window = new QXBaseWindow();
    window->setWindowTitle(QStringLiteral("qxnotes"));
    window->setMinimumSize(720, 480);
    window->resize(1000, 680);
    return window;
}

void QXHomeWindowController::windowDidLoad() {
    QXBaseWindow* window = baseWindow();
    homeController_ = std::make_unique<QXHomeController>();
    QWidget* view = homeController_->view();
    view->resize(window->size());
    window->setContentView(view);
    // A resize may come after the full-screen change (Qt gives no order): it keeps the state.
    window->windowDidResize = [this] { updateTitleBarOfWindow(baseWindow()->isFullScreen()); };
    window->windowDidEnterFullScreen = [this] { updateTitleBarOfWindow(true); };
    window->windowDidExitFullScreen = [this] { updateTitleBarOfWindow(false); };
    settingWindowStyle();
}

void QXHomeWindowController::settingWindowStyle() {
    // Lays the buttons out once at load, before any callback has run, taking the window as not
    // full screen.
    updateTitleBarOfWindow(false);
}

int QXHomeWindowController::titleBarButtonY(bool fullScreen, int height) {
    if (fullScreen) return 5;
    // Dividing by 2.0 keeps the half pixel for lround, which rounds it away from zero: with a
    // 24-pixel bar, height 14 gives 5 and height 13 gives 5.5, so 6.
    return static_cast<int>(std::lround((QXBaseWindow::kTitleBarHeight - height) / 2.0));
}

void QXHomeWindowController::updateTitleBarOfWindow(bool fullScreen) {
    QXBaseWindow* window = baseWindow();
    QWidget* bar = window->titleBarView();
    bar->setGeometry(bar->x(), 0, bar->width(), QXBaseWindow::kTitleBarHeight);
    int x = 5;
    for (QPushButton* button :
         {window->closeButton(), window->miniaturizeButton(), window->zoomButton()}) {
        button->move(x, titleBarButtonY(fullScreen, button->height()));
        x += button->width() + 2;
    }
}
