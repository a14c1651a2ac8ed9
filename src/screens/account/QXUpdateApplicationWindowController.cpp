#include "screens/account/QXUpdateApplicationWindowController.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/URLOpener.h"
#include "screens/account/QXSharePageStyle.h"
#include "sync/QXServerAddress.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QXUpdateApplicationWindowController::QXUpdateApplicationWindowController()
    : WindowController("QXUpdateApplicationWindowController") {}

std::string QXUpdateApplicationWindowController::storePageURL() {
    std::string format = qx::UserDefaults::objectForKey(kStorePageFormatKey).stringOr();
    if (format.find("%@") == std::string::npos) format = kDefaultStorePageFormat;
    return format.replace(format.find("%@"), 2, QXServerAddress::kStoreIdentifier);
}

void QXUpdateApplicationWindowController::updateBtnEvent() {
    qx::ui::URLOpener::openURL(storePageURL());
}

void QXUpdateApplicationWindowController::cancelBtnEvent() {
    if (!isWindowLoaded()) return;
    if (qx::ui::Sheet::isSheet(window()))
        endSheet(qx::ui::ModalResponseCancel);
    else
        window()->close();
}

QWidget* QXUpdateApplicationWindowController::loadWindow() {
    using namespace qx::sharestyle;
    auto* window = makePage("QXUpdateApplicationView");
    window->setWindowTitle(QStringLiteral("发现新版本"));
    window->setFixedSize(360, 190);
    auto* column = static_cast<QVBoxLayout*>(window->layout());
    auto* title = new QLabel(QStringLiteral("发现新版本"), window);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color: #333333; font-size: 16px; font-weight: 600;"));
    column->addWidget(title);
    auto* text = new QLabel(QStringLiteral("有新的版本可以使用，是否前往更新？"), window);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color: #666666; font-size: 14px;"));
    column->addWidget(text, 1);
    auto* row = new QHBoxLayout;
    cancelBtn_ = makePlainButton(window, QStringLiteral("取消"));
    cancelBtn_->setFixedWidth(140);
    updateBtn_ = makeMainButton(window, QStringLiteral("更新"));
    updateBtn_->setFixedWidth(140);
    row->addWidget(cancelBtn_);
    row->addStretch();
    row->addWidget(updateBtn_);
    column->addLayout(row);
    QObject::connect(cancelBtn_, &QPushButton::clicked, window, [this] { cancelBtnEvent(); });
    QObject::connect(updateBtn_, &QPushButton::clicked, window, [this] { updateBtnEvent(); });
    return window;
}
