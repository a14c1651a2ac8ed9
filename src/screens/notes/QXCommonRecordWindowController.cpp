/*
 * Builds the dialog that hosts the backup view and, once it is loaded, feeds the view its title,
 * callbacks and note id.
 */
#include "screens/notes/QXCommonRecordWindowController.h"

#include "screens/notes/QXCommonRecordController.h"
#include "widgets/QXSheetStyle.h"

#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

QWidget* QXCommonRecordWindowController::loadWindow() {
    auto* dialog = new QDialog;
    QXSheetStyle::styleSheetWindow(dialog);
    dialog->resize(kWidth, kHeight);
    controller_ = new QXCommonRecordController(dialog);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(controller_);
    return dialog;
}

void QXCommonRecordWindowController::windowDidLoad() {
    controller_->setTitle(title);
    // The window lists of the desktop name the sheet as its heading does.
    window()->setWindowTitle(controller_->titleLab()->text());
    // Comes before setNote_id, which loads and previews at once and must know by then whether to
    // show a title or a body.
    controller_->titleRecordBlock = titleRecordBlock;
    controller_->setNote_id(note_id);
    controller_->endBlock = [this] { endSheet(qx::ui::ModalResponseOK); };
}
