/*
 * Builds a confirmation sheet, fits it to its text and reports the confirming click. The dialog
 * holds its content widget without a layout, so setContent resizes both, and the content then
 * places its own label and buttons. A click ends the sheet first and calls the block afterwards;
 * answered_ lets that happen once per content widget.
 */
#include "widgets/QXPromptWindowController.h"

#include "model/ui/QXUtilityFileUI.h"
#include "platform/ui/Sheet.h"
#include "widgets/QXSheetStyle.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kButtonWidth = 112, kButtonHeight = 34, kBottom = 24;
}

QXPromptController::QXPromptController(QWidget* parent) : QWidget(parent) {
    contentLab_ = new QLabel(this);
    contentLab_->setWordWrap(true);
    contentLab_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QFont font = contentLab_->font();
    font.setPixelSize(14);
    contentLab_->setFont(font);
    completeBtn_ = new QPushButton(this);
    completeBtn_->setProperty("tag", kCompleteTag);
    cancelBtn_ = new QPushButton(this);
    cancelBtn_->setProperty("tag", 100);
    QXSheetStyle::styleConfirmButton(completeBtn_);
    QXSheetStyle::styleCancelButton(cancelBtn_);
    completeBtn_->setDefault(true);
    connect(completeBtn_, &QPushButton::clicked, this,
            [this] { confirmAndCancelEvent(completeBtn_); });
    connect(cancelBtn_, &QPushButton::clicked, this, [this] { confirmAndCancelEvent(cancelBtn_); });
}

void QXPromptController::setContent(const QString& text, const QString& complete,
                                    const QString& cancel) {
    contentLab_->setText(text);
    completeBtn_->setText(complete);
    cancelBtn_->setText(cancel);
    cancelBtn_->setVisible(!cancel.isEmpty());
    // Half a button plus half the gap: 56 + 8 = 64. At width 360 cancel then spans 60 to 172 and
    // confirm 188 to 300; with no cancel title the offset is 0 and confirm spans 124 to 236.
    centerX_ = cancel.isEmpty() ? 0 : kButtonWidth / 2 + 8;
    // New titles may leave the size as it is, and then no resize event would move the buttons.
    placeButtons();
}

void QXPromptController::confirmAndCancelEvent(QPushButton* sender) {
    // One answer per sheet: a second click queued before the sheet closed does nothing.
    if (answered_) return;
    // Set before the sheet ends and the block runs, so a call nested in either one stops at the
    // check above.
    answered_ = true;
    qx::ui::Sheet::endSheet(window(), qx::ui::ModalResponseOK);
    int tag = sender ? sender->property("tag").toInt() : 0;
    // Confirm passes 101 - 100 = 1. Cancel, or a null sender (tag 0), ends the sheet without a
    // call.
    if (tag == kCompleteTag && doublePromptBlock) doublePromptBlock(tag - 100);
}

void QXPromptController::resizeEvent(QResizeEvent*) {
    placeButtons();
}

void QXPromptController::placeButtons() {
    const int W = width(), H = height();
    contentLab_->setGeometry(15, 32, W - 30, std::max(H - 120, 0) + 8);
    int y = H - kBottom - kButtonHeight;
    completeBtn_->setGeometry(W / 2 + centerX_ - kButtonWidth / 2, y, kButtonWidth, kButtonHeight);
    cancelBtn_->setGeometry(W / 2 - centerX_ - kButtonWidth / 2, y, kButtonWidth, kButtonHeight);
}

QXPromptWindowController::QXPromptWindowController(const QString& windowNibName)
    : WindowController(windowNibName.toStdString()) {
    // Building the window runs loadWindow, which sets the promptController_ that setContent uses
    // unchecked.
    window(); // the content controller exists from the start
}

QWidget* QXPromptWindowController::loadWindow() {
    auto* dialog = new QDialog;
    dialog->setWindowTitle(QStringLiteral("提示"));
    QXSheetStyle::styleSheetWindow(dialog);
    dialog->resize(kWidth, 160);
    promptController_ = new QXPromptController(dialog);
    promptController_->setGeometry(0, 0, dialog->width(), dialog->height());
    return dialog;
}

void QXPromptWindowController::setContent(const QString& text, const QString& complete,
                                          const QString& cancel) {
    QWidget* win = window();
    QFont font = promptController_->contentLab()->font();
    font.setPixelSize(14);
    const double width = win->width() - 30.0;
    // Must use the label's font size and its width (15 off each side), or the text would wrap
    // differently from what was measured. A text 40 high gives a sheet of 160 and, in
    // placeButtons, a label of 48.
    int height = int(QXUtilityFileUI::calculateStrheightWithStr(text, font, float(width))) + 120;
    promptController_->setContent(text, complete, cancel);
    win->setFixedSize(win->width(), height);
    promptController_->setGeometry(0, 0, win->width(), height);
}
