#include "screens/account/QXUpdateApplicationWindowController.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/URLOpener.h"
#include "screens/account/QXSharePageStyle.h"
#include "widgets/QXSecondaryWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// An address the browser can be given: http or https with a host.
bool openable(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

} // namespace

QXUpdateApplicationWindowController::QXUpdateApplicationWindowController()
    : WindowController("QXUpdateApplicationWindowController"),
      downloadURL_(downloadURL(qx::Value())) {}

std::string QXUpdateApplicationWindowController::downloadURL(const qx::Value& versionReply) {
    const qx::Value& results = versionReply.isDictionary() ? versionReply["results"] : qx::Value();
    if (results.isArray() && !results.array()->empty()) {
        const qx::Value& first = results.array()->front();
        if (first.isDictionary()) {
            const std::string named = first["download_url"].stringOr();
            if (openable(named)) return named;
        }
    }
    const std::string configured = qx::UserDefaults::objectForKey(kDownloadURLKey).stringOr();
    return openable(configured) ? configured : std::string();
}

void QXUpdateApplicationWindowController::setVersionReply(const qx::Value& reply) {
    downloadURL_ = downloadURL(reply);
}

void QXUpdateApplicationWindowController::updateBtnEvent() {
    if (!downloadURL_.empty()) qx::ui::URLOpener::openURL(downloadURL_);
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
    const bool canOpen = !downloadURL_.empty();
    textLab_ = new QLabel(canOpen ? QStringLiteral("有新的版本可以使用，是否前往更新？")
                                  : QStringLiteral("有新的版本可以使用，请前往官网下载安装。"),
                          window);
    textLab_->setAlignment(Qt::AlignCenter);
    textLab_->setWordWrap(true);
    textLab_->setStyleSheet(QStringLiteral("color: #666666; font-size: 14px;"));
    column->addWidget(textLab_, 1);
    auto* row = new QHBoxLayout;
    if (canOpen) {
        cancelBtn_ = makePlainButton(window, QStringLiteral("取消"));
        cancelBtn_->setFixedWidth(140);
        updateBtn_ = makeMainButton(window, QStringLiteral("更新"));
        updateBtn_->setFixedWidth(140);
        row->addWidget(cancelBtn_);
        row->addStretch();
        row->addWidget(updateBtn_);
        QObject::connect(updateBtn_, &QPushButton::clicked, window, [this] { updateBtnEvent(); });
    } else {
        // Nothing to open: one button that closes the prompt.
        cancelBtn_ = makeMainButton(window, QStringLiteral("知道了"));
        cancelBtn_->setFixedWidth(140);
        row->addStretch();
        row->addWidget(cancelBtn_);
        row->addStretch();
    }
    column->addLayout(row);
    QObject::connect(cancelBtn_, &QPushButton::clicked, window, [this] { cancelBtnEvent(); });
    QXSecondaryWindow::installSheetLook(window);
    return window;
}
