#pragma once
#include <QString>
#include <QTimeEdit>

// The "HH:mm" time field of the calendar pop-overs. A click (or the keyboard reaching it) starts
// a fresh entry: the digits typed next are the time, hour first, whatever the caret's place, so
// clicking and typing "15:30" (or "1530") shows and gives 15:30. A ':' (or '.') ends the hour;
// Backspace takes back the last typed character. Up and Down still step the section under the
// caret. A plain time edit took typed digits only where they fitted the section under the caret
// and kept the old time otherwise.
class MonthCalendarTimeField : public QTimeEdit {
public:
    explicit MonthCalendarTimeField(QWidget* parent = nullptr);

    // The time a typed entry gives: the hour digits, then the minute digits (a lone minute digit
    // is its tens, "15:3" is 15:30). Hours take at most two digits and stop early when a further
    // digit would pass 23; an empty entry is invalid.
    static QTime timeOfEntry(const QString& entry);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString entry_;
};
