/*
 * A length-limited text field with its own handling of the Return and Enter keys; other keys go to
 * the base class. Without Shift they call onReturn, with Shift they insert a line break if the
 * limit check allows it.
 */
#include "screens/todo/QXTodoAddField.h"

#include "platform/ui/Alert.h"
#include "widgets/QXLengthAlert.h"

#include <QApplication>
#include <QKeyEvent>

QXTodoAddField::QXTodoAddField(QWidget* parent) : QXTextField(parent) {
    setMaxCharacterCount(kMaxLength);
    limitReachedBlock = [this] {
        QApplication::beep();
        QXLengthAlert::show(lengthAlert_, this, kMaxLength);
    };
}

QXTodoAddField::~QXTodoAddField() = default;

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
    // A selection is passed as the range to be replaced: three characters selected from index 2
    // give location 2 and length 3.
    const int length = hasSelectedText() ? int(selectedText().size()) : 0;
    if (shouldChangeText(location, length, QStringLiteral("\n"))) insert(QStringLiteral("\n"));
}
