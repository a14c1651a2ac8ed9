#include "shell/QXHomeWindowController.h"

#include <QVBoxLayout>
#include <QWidget>

QXHomeWindowController::QXHomeWindowController()
    : qx::ui::WindowController("QXHomeWindowController") {}

QXHomeWindowController::~QXHomeWindowController() = default;

QWidget* QXHomeWindowController::loadWindow() {
    auto* window = new QWidget(nullptr, Qt::Window);
    window->resize(1000, 680);
    return window;
}

void QXHomeWindowController::windowDidLoad() {
    homeController_ = std::make_unique<QXHomeController>();
    auto* layout = new QVBoxLayout(window());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(homeController_->view());
}
