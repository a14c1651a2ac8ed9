/*
 * Wraps a system tray icon: the setters pass straight through to it, and a plain click on the icon
 * runs the stored action.
 */
#include "platform/ui/StatusItem.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace qx::ui {

StatusItem::StatusItem() : tray_(std::make_unique<QSystemTrayIcon>()) {
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, tray_.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // Other activation reasons, such as a double click or the context menu
                         // request, do not run the action.
                         if (reason == QSystemTrayIcon::Trigger) performClick();
                     });
}

StatusItem::~StatusItem() = default;

void StatusItem::setImage(const QIcon& icon) {
    tray_->setIcon(icon);
}
void StatusItem::setToolTip(const QString& text) {
    tray_->setToolTip(text);
}
void StatusItem::setMenu(QMenu* menu) {
    tray_->setContextMenu(menu);
}

void StatusItem::setVisible(bool visible) {
    // Hiding goes through even with no tray; a request to show is then dropped and not retried
    // later.
    if (!visible || isAvailable()) tray_->setVisible(visible);
}

bool StatusItem::isVisible() const {
    return tray_->isVisible();
}

bool StatusItem::isAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void StatusItem::performClick() {
    // Runs a copy, so the action may call setAction on this item while it is running.
    if (auto action = action_) action();
}

} // namespace qx::ui
