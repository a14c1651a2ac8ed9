#include "platform/ui/WindowController.h"

#include "platform/ui/KeyWindow.h"

namespace qx::ui {

WindowController::WindowController(std::string windowNibName)
    : nibName_(std::move(windowNibName)) {}

WindowController::~WindowController() {
    // A sheet still shown ends as aborted before its window goes.
    // A sheet still shown ends as aborted before its window goes; the window is the
    // controller's even while a parent window holds it as a sheet.
    if (window_) Sheet::endSheet(window_, ModalResponseAbort);
    delete window_.data();
}

QWidget* WindowController::window() {
    if (!window_) {
        QWidget* w = loadWindow();
        if (!w) w = new QWidget;
        window_ = w;
        if (!nibName_.empty() && w->objectName().isEmpty())
            w->setObjectName(QString::fromStdString(nibName_));
        windowDidLoad();
    }
    return window_;
}

QWidget* WindowController::loadWindow() {
    return new QWidget(nullptr, Qt::Window);
}

void WindowController::showWindow() {
    KeyWindow::makeKeyAndOrderFront(window());
}

void WindowController::close() {
    if (window_) window_->close();
}

void WindowController::beginSheet(QWidget* parentWindow, Sheet::Completion completion) {
    Sheet::beginSheet(window(), parentWindow, std::move(completion));
}

void WindowController::endSheet(ModalResponse returnCode) {
    if (window_) Sheet::endSheet(window_, returnCode);
}

ViewController::ViewController(std::string nibName) : nibName_(std::move(nibName)) {}

ViewController::~ViewController() {
    if (view_ && !view_->parentWidget()) delete view_.data();
}

QWidget* ViewController::view() {
    if (!view_) {
        QWidget* v = loadView();
        if (!v) v = new QWidget;
        view_ = v;
        if (!nibName_.empty() && v->objectName().isEmpty())
            v->setObjectName(QString::fromStdString(nibName_));
        viewDidLoad();
    }
    return view_;
}

QWidget* ViewController::loadView() {
    return new QWidget;
}

} // namespace qx::ui
