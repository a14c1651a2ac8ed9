#include "screens/account/QXLoginWindowController.h"

#include <QWidget>

QXLoginWindowController::QXLoginWindowController()
    : qx::ui::WindowController("QXLoginWindowController") {}

QWidget* QXLoginWindowController::loadWindow() {
    auto* window = new QWidget(nullptr, Qt::Window);
    window->resize(400, 560);
    window->setWindowTitle(QStringLiteral("登录"));
    return window;
}

void QXLoginWindowController::windowDidLoad() {}
