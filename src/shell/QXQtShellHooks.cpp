#include "shell/QXQtShellHooks.h"

#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "platform/ui/KeyWindow.h"
#include "platform/ui/PendingEdits.h"
#include "sync/QXForcedLogout.h"
#include "widgets/QXProgressHUD.h"
#include "widgets/QXToastView.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

void QXQtShellHooks::showTipMessageInWindow(const std::string& message) {
    // A session ended by another sign-in fails every request still running; their toasts
    // ("网络连接失败…") would cover the alert that says what happened. Until that alert is
    // answered it is the only message.
    if (QXForcedLogout::inProgress()) return;
    lastToastMessage_ = message;
    ++toastsShown_;
    QXToastView::showTipMessageInWindow(QString::fromStdString(message));
}

void QXQtShellHooks::hideHUD() {
    QXProgressHUD::hideHUD();
}

void QXQtShellHooks::showAlertSheet(const QXAlertSheet& alert,
                                    std::function<void(std::int64_t returnCode)> completion) {
    if (QXForcedLogout::inProgress())
        if (QXToastView* toast = QXToastView::current()) {
            toast->hide();
            toast->dismiss();
        }
    auto box = std::make_shared<qx::ui::Alert>();
    box->setMessageText(QString::fromStdString(alert.messageText));
    switch (alert.style) {
    case QXAlertStyleWarning:
        box->setAlertStyle(qx::ui::Alert::Style::Warning);
        break;
    case QXAlertStyleInformational:
        box->setAlertStyle(qx::ui::Alert::Style::Informational);
        break;
    default:
        box->setAlertStyle(qx::ui::Alert::Style::Critical);
        break;
    }
    for (const std::string& title : alert.buttons)
        box->addButtonWithTitle(QString::fromStdString(title));
    // The alert object lives until its handler ran (the handler runs exactly once).
    auto keep = std::make_shared<std::shared_ptr<qx::ui::Alert>>(box);
    box->beginSheetModalForWindow(
        qx::ui::KeyWindow::keyWindow(),
        [keep, completion = std::move(completion)](qx::ui::ModalResponse code) mutable {
            auto release = std::move(*keep);
            if (completion) completion(static_cast<std::int64_t>(code));
            // Destroying the alert inside its own handler would pull its box from under Qt.
            if (release)
                QMetaObject::invokeMethod(
                    qApp, [release] {}, Qt::QueuedConnection);
        });
}

void QXQtShellHooks::setPasteboardString(const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(text));
}

void QXQtShellHooks::closeEveryWindow() {
    // Copy first: closing may delete windows and change the list.
    QList<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) windows.append(w);
    for (const QPointer<QWidget>& w : windows)
        if (w && w->isVisible()) w->close();
}

void QXQtShellHooks::closeAllWindows() {
    closeEveryWindow();
}

void QXQtShellHooks::enterLoginWindowController() {
    if (auto delegate = qx::ui::Application::delegate()) delegate->enterLoginWindowController();
}

void QXQtShellHooks::storeOpenScreensLocally() {
    qx::ui::PendingEdits::storeAll();
}
