#include "platform/ui/PendingKeys.h"

#include "platform/dispatch/Queue.h"
#include "platform/ui/SheetInputHold.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace qx::ui {

PendingKeys::PendingKeys(QWidget* window, dispatch::Duration bound) : window_(window) {
    qApp->installEventFilter(this);
    QPointer<PendingKeys> self(this);
    dispatch::after(bound, dispatch::Queue::main(), [self] {
        if (self) self->release();
    });
}

PendingKeys::~PendingKeys() {
    release();
}

void PendingKeys::release(QWidget* to) {
    if (released_) return;
    released_ = true;
    if (qApp) qApp->removeEventFilter(this);
    if (!window_) return;
    const QPointer<QWidget> addressee(to);
    ++handingOn_;
    for (auto& key : keys_) {
        QWidget* focus = window_->focusWidget();
        QWidget* target = addressee && addressee->isEnabled() ? addressee.data()
                          : focus && focus->isEnabled()       ? focus
                                                              : window_.data();
        QApplication::sendEvent(target, key.get());
    }
    --handingOn_;
    keys_.clear();
}

bool PendingKeys::eventFilter(QObject* watched, QEvent* event) {
    if (released_ || !window_ || handingOn()) return false;
    const QEvent::Type type = event->type();
    // The user's keys as the platform delivers them to the window (not events the program
    // sends its widgets itself), and what an input method commits to a widget of the window.
    const bool toWindow = watched->isWindowType() && watched == window_->windowHandle();
    const bool committed = type == QEvent::InputMethod && watched->isWidgetType() &&
                           static_cast<QWidget*>(watched)->window() == window_;
    if (type == QEvent::ShortcutOverride && toWindow) {
        // No shortcut fires for a kept key; the key itself follows as a key press.
        event->accept();
        return true;
    }
    if (!SheetInputHold::isKeyInput(type) || !(toWindow || committed)) return false;
    keys_.emplace_back(event->clone());
    return true;
}

} // namespace qx::ui
