#include "platform/ui/PendingKeys.h"

#include "platform/dispatch/Queue.h"
#include "platform/ui/SheetInputHold.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QWidget>
#include <QWindow>

namespace qx::ui {
namespace {

// A press of the user's pointer, as the platform delivers it (to a window, or to a widget
// directly): the user has put the keyboard, or the screen, elsewhere.
bool isUsersPress(const QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
        return event->spontaneous();
    default:
        return false;
    }
}

bool isPasswordField(const QObject* object) {
    const auto* field = qobject_cast<const QLineEdit*>(object);
    return field && field->echoMode() != QLineEdit::Normal;
}

} // namespace

PendingKeys::PendingKeys(QWidget* window, dispatch::Duration bound) : window_(window) {
    qApp->installEventFilter(this);
    QPointer<PendingKeys> self(this);
    dispatch::after(bound, dispatch::Queue::main(), [self] {
        if (self) self->endCapture();
    });
}

PendingKeys::~PendingKeys() {
    endCapture();
}

void PendingKeys::endCapture() {
    if (!capturing_) return;
    capturing_ = false;
    if (qApp) qApp->removeEventFilter(this);
}

void PendingKeys::release(QWidget* to) {
    endCapture();
    if (released_) return;
    released_ = true;
    std::vector<std::unique_ptr<QEvent>> keys = std::move(keys_);
    const QPointer<QWidget> addressee(to);
    ++handingOn_;
    for (auto& key : keys) {
        // Only the widget they were typed for takes them: never the one that has the keyboard.
        if (!addressee || !addressee->isEnabled()) break;
        QApplication::sendEvent(addressee.data(), key.get());
    }
    --handingOn_;
}

bool PendingKeys::eventFilter(QObject* watched, QEvent* event) {
    if (!capturing_ || !window_ || handingOn()) return false;
    if (isUsersPress(event)) {
        endCapture();
        return false;
    }
    const QEvent::Type type = event->type();
    // The user's keys as the platform delivers them to the window (not events the program
    // sends its widgets itself), and what an input method commits to a widget of the window.
    const bool toWindow = watched->isWindowType() && watched == window_->windowHandle();
    const bool committed = type == QEvent::InputMethod && watched->isWidgetType() &&
                           static_cast<QWidget*>(watched)->window() == window_;
    if (!toWindow && !committed) return false;
    // A password goes only into its own field.
    if (isPasswordField(committed ? watched : window_->focusWidget())) return false;
    if (type == QEvent::ShortcutOverride) {
        // No shortcut fires for a kept key; the key itself follows as a key press.
        event->accept();
        return true;
    }
    if (!SheetInputHold::isKeyInput(type)) return false;
    keys_.emplace_back(event->clone());
    return true;
}

} // namespace qx::ui
