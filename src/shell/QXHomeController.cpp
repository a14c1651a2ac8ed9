#include "shell/QXHomeController.h"

#include <QWidget>

QXHomeController::QXHomeController() : qx::ui::ViewController("QXHomeController") {}

QXHomeController::~QXHomeController() = default;

void QXHomeController::refreshData() {}

QWidget* QXHomeController::loadView() {
    auto* view = new QWidget();
    view->resize(1000, 680);
    return view;
}

void QXHomeController::viewDidLoad() {}
