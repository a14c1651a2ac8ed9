/*
 * Asks Qt for the active window at each call, so the result follows activation and may be null.
 */
#include "widgets/QXKeyWindow.h"

#include <QApplication>
#include <QMainWindow>

QWidget* QXKeyWindow::keyWindow() {
    return QApplication::activeWindow();
}

QWidget* QXKeyWindow::contentView() {
    QWidget* window = keyWindow();
    if (auto* main = qobject_cast<QMainWindow*>(window); main && main->centralWidget())
        return main->centralWidget();
    return window;
}
