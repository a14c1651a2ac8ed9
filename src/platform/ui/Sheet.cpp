#include "platform/ui/Sheet.h"

#include "platform/ui/AlertSheetBox.h"
#include "platform/ui/EndedSheetKeys.h"
#include "platform/ui/SheetInputHold.h"

#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace qx::ui {
namespace {

const char* const kSessionProperty = "qx_sheetSession";
const char* const kAttachedProperty = "qx_attachedSheet";

// Lives as a child of the sheet while it is shown; holds the completion and watches for the
// close button.
class SheetSession : public QObject {
public:
    SheetSession(QWidget* sheet, QWidget* parent, Sheet::Completion completion)
        : QObject(sheet), sheet_(sheet), parent_(parent), completion_(std::move(completion)) {
        sheet->installEventFilter(this);
        // Modal to its window from now on, not from when the platform activates it.
        if (parent) hold_ = std::make_unique<SheetInputHold>(sheet, parent);
    }
    // The sheet is going with its session: nothing stays behind on it.
    ~SheetSession() override { finish(ModalResponseAbort, false); }

    void finish(ModalResponse code, bool sheetStays = true) {
        if (finished_) return;
        finished_ = true;
        hold_.reset();
        // Keys already on their way to the sheet go back to its window.
        if (sheetStays && sheet_ && parent_) EndedSheetKeys::install(sheet_, parent_);
        if (sheet_) {
            sheet_->removeEventFilter(this);
            sheet_->setProperty(kSessionProperty, QVariant());
        }
        if (parent_ && parent_->property(kAttachedProperty).value<QObject*>() == sheet_.data())
            parent_->setProperty(kAttachedProperty, QVariant());
        Sheet::Completion completion = std::move(completion_);
        completion_ = nullptr;
        if (completion) completion(code);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != sheet_ || finished_ || ending) return false;
        // The close button ends the sheet like a cancel (the window still closes); a sheet
        // hidden by other means (a dialog's accept or reject, its window going) ends too, so
        // the completion never waits forever: a dialog answers its result (accepted is 1).
        if (event->type() == QEvent::Close || event->type() == QEvent::Hide) {
            ModalResponse code = ModalResponseCancel;
            if (auto* dialog = qobject_cast<QDialog*>(sheet_.data());
                dialog && event->type() == QEvent::Hide)
                code =
                    dialog->result() == QDialog::Accepted ? ModalResponseOK : ModalResponseCancel;
            QPointer<SheetSession> self(this);
            finish(code);
            if (self) self->deleteLater();
        }
        return false;
    }

    bool ending = false; // endSheet is hiding the sheet itself

private:
    QPointer<QWidget> sheet_;
    QPointer<QWidget> parent_;
    Sheet::Completion completion_;
    std::unique_ptr<SheetInputHold> hold_;
    bool finished_ = false;
};

SheetSession* sessionOf(const QWidget* sheet) {
    if (!sheet) return nullptr;
    return static_cast<SheetSession*>(sheet->property(kSessionProperty).value<QObject*>());
}

// A sheet of this class or an alert's box: both are windows of their own whose parent is the
// window they hang from.
bool hangsFromItsParent(const QWidget* widget) {
    return widget && widget->isWindow() && widget->parentWidget() &&
           (sessionOf(widget) || dynamic_cast<const AlertSheetBox*>(widget));
}

} // namespace

void Sheet::beginSheet(QWidget* sheet, QWidget* parentWindow, Completion completion) {
    if (!sheet) return;
    if (SheetSession* old = sessionOf(sheet)) {
        old->finish(ModalResponseAbort);
        delete old;
    }
    QWidget* parent = parentWindow ? parentWindow->window() : nullptr;
    const bool wasVisible = sheet->isVisible();
    // Shown again: the keys addressed to it are its own.
    EndedSheetKeys::remove(sheet);
    if (parent && sheet->parentWidget() != parent) sheet->setParent(parent);
    // Frameless, as the alerts: a sheet hangs from its window's top and closes by its own
    // buttons; a window manager's title bar would add a second close button and a title.
    sheet->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // Over a window, the session's input hold makes the sheet modal (Qt's window modality would
    // drop the keys typed before the sheet is activated); with no window, Qt's.
    sheet->setWindowModality(parent ? Qt::NonModal : Qt::ApplicationModal);
    auto* session = new SheetSession(sheet, parent, std::move(completion));
    sheet->setProperty(kSessionProperty, QVariant::fromValue<QObject*>(session));
    if (parent) {
        parent->setProperty(kAttachedProperty, QVariant::fromValue<QObject*>(sheet));
        // Centred over the parent's top edge area, as sheets drop from the title bar.
        const QSize size = sheet->sizeHint().expandedTo(sheet->size());
        const QPoint origin = parent->geometry().topLeft();
        sheet->move(origin.x() + (parent->width() - size.width()) / 2, origin.y());
    }
    (void)wasVisible;
    sheet->show();
    sheet->raise();
    sheet->activateWindow();
}

void Sheet::endSheet(QWidget* sheet, ModalResponse returnCode) {
    SheetSession* session = sessionOf(sheet);
    if (!session) return;
    session->ending = true;
    sheet->hide();
    session->finish(returnCode);
    session->deleteLater();
}

QWidget* Sheet::attachedSheet(QWidget* window) {
    if (!window) return nullptr;
    return qobject_cast<QWidget*>(window->window()->property(kAttachedProperty).value<QObject*>());
}

bool Sheet::isSheet(const QWidget* sheet) {
    return sessionOf(sheet) != nullptr;
}

QWidget* Sheet::windowUnder(const QWidget* sheet) {
    return hangsFromItsParent(sheet) ? sheet->parentWidget()->window() : nullptr;
}

std::vector<QWidget*> Sheet::sheetsOver(const QWidget* window) {
    std::vector<QWidget*> sheets;
    if (!window) return sheets;
    for (QWidget* child : window->window()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisible() && hangsFromItsParent(child)) sheets.push_back(child);
    return sheets;
}

} // namespace qx::ui
