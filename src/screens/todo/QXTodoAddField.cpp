#include "screens/todo/QXTodoAddField.h"

#include "widgets/QXToastView.h"

#include <QApplication>
#include <QKeyEvent>

QXTodoAddField::QXTodoAddField(QWidget* parent) : QXTextField(parent) {
    setMaxCharacterCount(2000);
    limitReachedBlock = [] {
        QApplication::beep();
        QXToastView::showTipMessageInWindow(QString::fromUtf8(kLimitMessage));
    };
}

void QXTodoAddField::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return QXTextField::keyPressEvent(event);
    event->accept();
    if (!(event->modifiers() & Qt::ShiftModifier)) {
        if (onReturn) onReturn();
        return;
    }
    // A line break, under the limit like any other insertion.
    const int location = hasSelectedText() ? selectionStart() : cursorPosition();
    const int length = hasSelectedText() ? int(selectedText().size()) : 0;
    if (shouldChangeText(location, length, QStringLiteral("\n"))) insert(QStringLiteral("\n"));
}
