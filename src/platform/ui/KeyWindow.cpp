/*
 * Finds the window that should take keys, brings windows to the front and centres them. The window
 * last brought forward is held in one weak pointer, which the lookup turns to only when Qt reports
 * no active window.
 */
#include "platform/ui/KeyWindow.h"

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace qx::ui {
namespace {
QPointer<QWidget> gKeyWindow;
}

QWidget* KeyWindow::keyWindow() {
    if (QWidget* active = QApplication::activeWindow()) return active;
    if (gKeyWindow && gKeyWindow->isVisible()) return gKeyWindow.data();
    return nullptr;
}

void KeyWindow::makeKeyAndOrderFront(QWidget* window) {
    if (!window) return;
    window = window->window();
    gKeyWindow = window;
    window->show();
    window->raise();
    window->activateWindow();
}

QWidget* KeyWindow::contentView(QWidget* window) {
    if (!window) return nullptr;
    if (auto* main = qobject_cast<QMainWindow*>(window); main && main->centralWidget())
        return main->centralWidget();
    return window;
}

void KeyWindow::center(QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // The frame includes the title bar, and move() places the frame's corner, so the whole window
    // is centred.
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

} // namespace qx::ui
