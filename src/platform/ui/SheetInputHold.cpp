#include "platform/ui/SheetInputHold.h"

#include "platform/ui/EndedSheetKeys.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <memory>

namespace qx::ui {
namespace {

// Pointer input, refused to the window behind the sheet as a modal window refuses it.
bool isPointerInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

} // namespace

bool SheetInputHold::isKeyInput(QEvent::Type type) {
    return type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::InputMethod;
}

SheetInputHold::SheetInputHold(QWidget* sheet, QWidget* window) : sheet_(sheet), window_(window) {
    qApp->installEventFilter(this);
}

SheetInputHold::~SheetInputHold() {
    if (qApp) qApp->removeEventFilter(this);
}

QWidget* SheetInputHold::keyTarget(QWidget* sheet) {
    if (!sheet) return nullptr;
    if (QWidget* focus = sheet->focusWidget(); focus && focus->isEnabled()) return focus;
    // The sheet has not taken the keyboard yet: typing belongs in its first text field.
    for (QWidget* widget = sheet->nextInFocusChain(); widget && widget != sheet;
         widget = widget->nextInFocusChain()) {
        if (widget->window() == sheet && widget->isEnabled() && widget->isVisibleTo(sheet) &&
            (widget->focusPolicy() & Qt::TabFocus) &&
            widget->testAttribute(Qt::WA_InputMethodEnabled))
            return widget;
    }
    return sheet;
}

bool SheetInputHold::forwardKey(QEvent* event) {
    QWidget* target = keyTarget(sheet_);
    if (!target) return true;
    // The sheet's caret goes where the typing went, so it is there once the sheet is active.
    if (target != sheet_ && !sheet_->focusWidget()) target->setFocus(Qt::OtherFocusReason);
    std::unique_ptr<QEvent> copy(event->clone());
    QApplication::sendEvent(target, copy.get());
    return true;
}

bool SheetInputHold::eventFilter(QObject* watched, QEvent* event) {
    if (!sheet_ || !window_ || !sheet_->isVisible()) return false;
    const QEvent::Type type = event->type();
    if (watched->isWindowType()) {
        // The user's input as the platform delivers it, taken before the window hands it to
        // a widget (events sent to widgets by the program itself are left alone, as Qt's
        // modality leaves them).
        if (watched == window_->windowHandle()) {
            if (isKeyInput(type)) return forwardKey(event);
            if (type == QEvent::ShortcutOverride) {
                // Taken as overridden, so no shortcut of the window fires; the key itself
                // follows as a key press, which goes to the sheet.
                event->accept();
                return true;
            }
            if (isPointerInput(type)) return true;
            if (type == QEvent::Close) {
                event->ignore();
                return true;
            }
            return false;
        }
        // Shown but not yet given the keyboard: keys addressed to the sheet as a whole go to
        // the widget that will hold it.
        if (watched == sheet_->windowHandle() && isKeyInput(type) && !sheet_->focusWidget() &&
            keyTarget(sheet_) != sheet_)
            return forwardKey(event);
        return false;
    }
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    // An input method commits its text to the focus widget itself, not through the window.
    // (Text an ended sheet hands back was typed before this sheet: it stays with its widget.)
    if (type == QEvent::InputMethod && widget->window() == window_ &&
        !EndedSheetKeys::handingBack())
        return forwardKey(event);
    if (type == QEvent::WindowActivate && widget == window_) {
        // The window brought forward: its sheet stays in front and keeps the keyboard.
        sheet_->raise();
        sheet_->activateWindow();
    }
    return false;
}

} // namespace qx::ui
