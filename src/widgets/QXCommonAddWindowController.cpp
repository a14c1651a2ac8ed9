/*
 * Builds and runs a sheet that asks for one name. The window controller makes the dialog, fills it
 * with the content widget and passes on the heading and start name. In the content widget, Return
 * and the confirm button both lead to completeBtnEvent, which offers the text to acceptsName, then
 * to commonAddBlock, and then ends the sheet. The ended_ flag is shared by the confirm and close
 * routes, so the sheet ends once.
 */
#include "widgets/QXCommonAddWindowController.h"

#include "platform/dispatch/Queue.h"
#include "platform/ui/Images.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Sheet.h"
#include "widgets/QXSheetStyle.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

using namespace std::chrono_literals;

QXCommonAddNameField::QXCommonAddNameField(QWidget* parent) : QPlainTextEdit(parent) {
    // Tab moves on to the next widget instead of typing a tab character into the name.
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void QXCommonAddNameField::keyPressEvent(QKeyEvent* event) {
    // Key_Enter is the keypad's key; both behave alike.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (event->modifiers() & Qt::ShiftModifier) {
            insertPlainText(QStringLiteral("\n"));
        } else if (onReturn) {
            onReturn();
        }
        // Return stops here even when onReturn is not set, so the base class never adds a line for
        // it.
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

QXCommonAddController::QXCommonAddController(QWidget* parent) : QWidget(parent) {
    // Selected by name: the class has no meta-object of its own, so a selector by its class
    // name matches nothing and the sheet (a translucent window) showed black behind it.
    setObjectName(QStringLiteral("commonAddController"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#commonAddController{background:#FFFFFF;}"));
    titleLab_ = new QLabel(this);
    titleLab_->setAlignment(Qt::AlignCenter);
    titleLab_->setStyleSheet(QStringLiteral("color:#333333;font-size:16px;font-weight:600;"));
    nameTF_ = new QXCommonAddNameField(this);
    nameTF_->setPlaceholderText(QStringLiteral("请输入名称"));
    nameTF_->setStyleSheet(
        QStringLiteral("QPlainTextEdit{border:1px solid #DDDDDD;border-radius:6px;padding:4px 6px;"
                       "font-size:14px;color:#333333;background:#FFFFFF;}"
                       "QPlainTextEdit:focus{border-color:#6F85FF;}"));
    completeBtn_ = new QPushButton(QStringLiteral("确定"), this);
    QXSheetStyle::styleConfirmButton(completeBtn_);
    closeBtn_ = new QPushButton(this);
    QIcon close = qx::ui::Images::iconNamed("widgets/close");
    if (close.isNull())
        closeBtn_->setText(QStringLiteral("×"));
    else
        closeBtn_->setIcon(close);
    closeBtn_->setIconSize(QSize(12, 12));
    closeBtn_->setCursor(Qt::PointingHandCursor);
    closeBtn_->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;}"
                                            "QPushButton:hover{background:#F2F2F2;"
                                            "border-radius:12px;}"));
    // The layout is fixed, from the sheet's width: at 360 the confirm button starts at (360 - 112)
    // / 2 = 124 and the name field is 300 wide.
    const int W = QXCommonAddWindowController::kWidth;
    titleLab_->setGeometry(40, 18, W - 80, 24);
    closeBtn_->setGeometry(W - 36, 12, 24, 24);
    nameTF_->setGeometry(30, 62, W - 60, 36);
    completeBtn_->setGeometry((W - 112) / 2, 134, 112, 34);
    connect(completeBtn_, &QPushButton::clicked, this, [this] { completeBtnEvent(); });
    connect(closeBtn_, &QPushButton::clicked, this, [this] { closeWindowEvent(); });
    connect(nameTF_, &QPlainTextEdit::textChanged, this, [this] { refreshConfirmState(); });
    // Return does not pass through the confirm button, so its disabled state cannot hold back an
    // empty name; the check is repeated here.
    nameTF_->onReturn = [this] {
        if (!nameTF_->toPlainText().isEmpty()) completeBtnEvent();
    };
    // No textChanged has come yet, so the empty field's disabled look is set by hand.
    refreshConfirmState();
}

void QXCommonAddController::refreshConfirmState() {
    bool has = !nameTF_->toPlainText().isEmpty();
    completeBtn_->setEnabled(has);
    qx::ui::Layer::setOpacity(completeBtn_, has ? 1.0 : 0.5);
}

void QXCommonAddController::completeBtnEvent() {
    // Once per sheet: Return and a click landing together confirm one name, not two.
    if (ended_) return;
    const QString name = nameTF_->toPlainText();
    // A refusal returns before ended_ is set, so the user can change the text and confirm again.
    if (acceptsName && !acceptsName(name)) return;
    if (commonAddBlock) commonAddBlock(name);
    endSheet();
}

void QXCommonAddController::closeWindowEvent() {
    endSheet();
}

void QXCommonAddController::endSheet() {
    if (ended_) return;
    ended_ = true;
    // Closing and confirming end with the same response, so a completion cannot tell them apart;
    // only a call of commonAddBlock shows that a name was confirmed.
    qx::ui::Sheet::endSheet(window(), qx::ui::ModalResponseOK);
}

QWidget* QXCommonAddWindowController::loadWindow() {
    auto* dialog = new QDialog;
    QXSheetStyle::styleSheetWindow(dialog);
    dialog->setFixedSize(kWidth, kHeight);
    return dialog;
}

void QXCommonAddWindowController::windowDidLoad() {
    QWidget* win = window();
    addController_ = new QXCommonAddController(win);
    addController_->setGeometry(0, 0, kWidth, kHeight);
    addController_->titleLab()->setText(title_);
    win->setWindowTitle(title_);
    // Without setName the field stays empty and shows its placeholder. The name is read here once:
    // a later setName does not reach the field.
    if (name_) {
        addController_->nameTF()->setPlainText(*name_);
        addController_->nameTF()->moveCursor(QTextCursor::End);
    }
    // The field takes the focus (and the confirm state follows its text) once the sheet is up,
    // unless keys typed at once gave it the focus already: their selection and caret stay.
    QPointer<QXCommonAddController> controller(addController_);
    qx::dispatch::Queue::main()->after(200ms, [controller] {
        // The sheet may be closed and its content destroyed within the 200 ms; the guarded pointer
        // is then null.
        if (!controller) return;
        if (controller->window()->focusWidget() != controller->nameTF())
            controller->nameTF()->setFocus();
        controller->refreshConfirmState();
    });
}
