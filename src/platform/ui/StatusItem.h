#pragma once
#include <QIcon>
#include <QString>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace qx::ui {

// The status item of the menu bar: an icon in the system tray with a tool tip, a menu and a
// click action. Where the desktop has no tray, the item keeps its settings and shows nothing.
class StatusItem {
public:
    StatusItem();
    ~StatusItem();
    StatusItem(const StatusItem&) = delete;
    StatusItem& operator=(const StatusItem&) = delete;

    void setImage(const QIcon& icon);
    void setToolTip(const QString& text);
    void setMenu(QMenu* menu); // not owned
    void setAction(std::function<void()> action) { action_ = std::move(action); }
    void setVisible(bool visible);
    bool isVisible() const;
    static bool isAvailable();
    // Runs the click action (what a click on the icon does).
    void performClick();
    QSystemTrayIcon* trayIcon() const { return tray_.get(); }

private:
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::function<void()> action_;
};

} // namespace qx::ui
