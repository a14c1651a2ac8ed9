#pragma once
#include <QStyledItemDelegate>

class QXRecycleModel;

// The recycle bin's row, painted: the note's name over its deletion time, a hairline below.
// Rows are 80 high. The model gives the name as DisplayRole and the time as kDeleteAtRole.
class QXRecycleCell : public QStyledItemDelegate {
public:
    static constexpr int kRowHeight = 80;
    static constexpr int kDeleteAtRole = Qt::UserRole + 1;
    static constexpr int kNoteIdRole = Qt::UserRole + 2;
    // Longest name shown of a note's body, in UTF-16 units (a character is never split).
    static constexpr int kNameLength = 10;

    using QStyledItemDelegate::QStyledItemDelegate;

    // The row's name: a common note's title, else the start of its body's text ("[图]" for a
    // body of pictures only, "空便签" for an empty one); other kinds show their title as is.
    static QString titleForRecord(const QXRecycleModel& record);
    // The deletion time in local time, "yyyy-MM-dd HH:mm".
    static QString deleteAtText(const QXRecycleModel& record);
    // The first `length` UTF-16 units of text, extended to the end of a character cut in two.
    static QString prefixAtCharacter(const QString& text, int length);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
