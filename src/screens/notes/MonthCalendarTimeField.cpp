#include "screens/notes/MonthCalendarTimeField.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>

MonthCalendarTimeField::MonthCalendarTimeField(QWidget* parent) : QTimeEdit(parent) {
    setDisplayFormat(QStringLiteral("HH:mm"));
    setButtonSymbols(QAbstractSpinBox::NoButtons);
    setAlignment(Qt::AlignCenter);
}

QTime MonthCalendarTimeField::timeOfEntry(const QString& entry) {
    QString hour;
    QString minute;
    bool inMinutes = false;
    for (const QChar c : entry) {
        if (c == u':' || c == u'.') {
            inMinutes = !hour.isEmpty();
            continue;
        }
        if (!c.isDigit()) continue;
        const int digit = c.digitValue();
        if (!inMinutes && hour.size() < 2 && (hour + QChar(char16_t(u'0' + digit))).toInt() <= 23) {
            hour += QChar(char16_t(u'0' + digit));
            continue;
        }
        inMinutes = true;
        if (minute.size() < 2) minute += QChar(char16_t(u'0' + digit));
    }
    if (hour.isEmpty()) return {};
    int minutes = minute.isEmpty() ? 0 : minute.toInt();
    if (minute.size() == 1) minutes *= 10;
    return QTime(hour.toInt(), std::min(minutes, 59));
}

void MonthCalendarTimeField::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    const bool entryKey =
        plain && text.size() == 1 && (text[0].isDigit() || text[0] == u':' || text[0] == u'.');
    if (entryKey) {
        entry_ += text;
    } else if (event->key() == Qt::Key_Backspace && !entry_.isEmpty()) {
        entry_.chop(1);
    } else {
        // Anything else (Up, Down, Tab, Return...) is the time edit's own; a new entry starts.
        entry_.clear();
        return QTimeEdit::keyPressEvent(event);
    }
    const QTime typed = timeOfEntry(entry_);
    if (typed.isValid()) setTime(typed);
    event->accept();
}

void MonthCalendarTimeField::focusInEvent(QFocusEvent* event) {
    entry_.clear();
    QTimeEdit::focusInEvent(event);
}

void MonthCalendarTimeField::mousePressEvent(QMouseEvent* event) {
    entry_.clear();
    QTimeEdit::mousePressEvent(event);
}
