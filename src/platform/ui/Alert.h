#pragma once
#include "platform/ui/ModalResponse.h"

#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace qx::ui {

// An alert: a message box with buttons, shown over a window as a sheet modal to it (its input
// held for the box from the call on) or, without a window, as an application-modal dialog.
// Buttons answer AlertFirstButtonReturn + their index; closing the box without a button
// answers ModalResponseCancel. The handler runs exactly once.
class Alert {
public:
    enum class Style { Warning, Informational, Critical };
    Alert();
    ~Alert();
    Alert(const Alert&) = delete;
    Alert& operator=(const Alert&) = delete;

    void setMessageText(const QString& text) { messageText_ = text; }
    void setInformativeText(const QString& text) { informativeText_ = text; }
    void setAlertStyle(Style style) { style_ = style; }
    const QString& messageText() const { return messageText_; }
    const QString& informativeText() const { return informativeText_; }
    // Buttons in the order added; the first is the default (Return), a button titled
    // "Cancel"/"取消" answers Escape.
    void addButtonWithTitle(const QString& title);
    const std::vector<QString>& buttonTitles() const { return titles_; }

    // Shows the alert over `window` (application-modal when null) and returns at once.
    void beginSheetModalForWindow(QWidget* window, std::function<void(ModalResponse)> handler);
    // The box while shown (tests press its buttons).
    QMessageBox* messageBox() const { return qobject_cast<QMessageBox*>(box_.data()); }

private:
    QString messageText_;
    QString informativeText_;
    Style style_ = Style::Warning;
    std::vector<QString> titles_;
    // Held as a QObject: the box may be in its destructor (its window closing) when the handler
    // drops this alert, and by then it is no longer a QMessageBox.
    QPointer<QObject> box_;
};

} // namespace qx::ui
