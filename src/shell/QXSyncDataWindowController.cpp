#include "shell/QXSyncDataWindowController.h"

#include "widgets/QXWindowCorners.h"

#include <QVBoxLayout>
#include <QWidget>

QXSyncDataWindowController::QXSyncDataWindowController(bool runsSync)
    : qx::ui::WindowController("QXSyncDataWindowController"),
      syncDataController_(std::make_unique<QXSyncDataController>(runsSync)) {}

// The controller's view lives in the window: the controller leaves it there and the base class
// deletes the window with it.
QXSyncDataWindowController::~QXSyncDataWindowController() = default;

QWidget* QXSyncDataWindowController::loadWindow() {
    auto* window =
        new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setWindowTitle(QStringLiteral("同步数据"));
    window->setFixedSize(420, 160);
    // Rounded as the home window it leads to.
    QXWindowCorners::install(window);
    // The content view is the controller's view, sized to the window; loading it starts the sync.
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(syncDataController_->view());
    return window;
}
