#include "screens/account/QXShareWindowController.h"

#include "screens/account/QXShareController.h"
#include "widgets/QXSecondaryWindow.h"

#include <QVBoxLayout>

QXShareWindowController::QXShareWindowController()
    : WindowController("QXShareWindowController"),
      controller_(std::make_unique<QXShareController>()) {}

QXShareWindowController::~QXShareWindowController() = default;

QWidget* QXShareWindowController::loadWindow() {
    auto* window = new QWidget;
    window->setObjectName("QXShareWindow");
    window->setWindowTitle(QStringLiteral("我的分享"));
    window->resize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(controller_->view());
    QXSecondaryWindow::install(window);
    return window;
}
