#include "platform/ui/EndedSheetKeys.h"

#include "platform/ui/SheetInputHold.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <memory>

namespace qx::ui {
namespace {
const char* const kObjectName = "qx_endedSheetKeys";
}

void EndedSheetKeys::install(QWidget* sheet, QWidget* window) {
    if (!sheet || !window) return;
    remove(sheet);
    new EndedSheetKeys(sheet, window);
}

void EndedSheetKeys::remove(QWidget* sheet) {
    if (!sheet) return;
    // Found by name: the class has no meta-object of its own to be found by.
    for (QObject* child : sheet->children())
        if (child->objectName() == QLatin1String(kObjectName)) {
            delete child;
            return;
        }
}

EndedSheetKeys::EndedSheetKeys(QWidget* sheet, QWidget* window)
    : QObject(sheet), sheet_(sheet), window_(window) {
    setObjectName(QLatin1String(kObjectName));
    qApp->installEventFilter(this);
}

EndedSheetKeys::~EndedSheetKeys() {
    if (qApp) qApp->removeEventFilter(this);
}

void EndedSheetKeys::forward(QEvent* event) {
    std::unique_ptr<QEvent> copy(event->clone());
    QWidget* focus = window_->focusWidget();
    QObject* target = focus && focus->isEnabled() ? focus : window_.data();
    ++handingBack_;
    QApplication::sendEvent(target, copy.get());
    --handingBack_;
}

bool EndedSheetKeys::eventFilter(QObject* watched, QEvent* event) {
    if (!sheet_ || !window_ || sheet_->isVisible()) return false;
    const QEvent::Type type = event->type();
    if (!SheetInputHold::isKeyInput(type) && type != QEvent::ShortcutOverride) return false;
    if (watched->isWindowType()) {
        if (watched != sheet_->windowHandle()) return false;
        // No shortcut of the ended sheet fires; the key itself follows as a key press.
        if (type == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        forward(event);
        return true;
    }
    if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != sheet_)
        return false;
    // The shortcut map asks the sheet's focus widget first: no shortcut of it fires.
    if (type == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    // An input method commits its text to the sheet's focus widget itself.
    if (type != QEvent::InputMethod) return false;
    forward(event);
    return true;
}

} // namespace qx::ui
