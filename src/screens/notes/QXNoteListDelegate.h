#pragma once
#include <QStyledItemDelegate>

// Draws a note row of a list column: the theme's navigation background for the open note (and
// under the pointer), the name in the theme's selected-border colour, and the team or lock mark
// at the right end. Nothing else: a row is a painted line, not a widget. On the other rows the
// name (and mark) takes the theme's colour darkened to the contrast the design's grey text
// (#666666) has on the grey list, so light theme colours do not read as disabled.
class QXNoteListDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The background of the lists the delegate draws on.
    static inline const QColor kListBackground{0xF5, 0xF5, 0xF5};
    static constexpr int kRowHeight = 40;
    // The colours of a theme (default colours for an unknown theme).
    static QColor backgroundColor(const QString& theme);
    static QColor nameColor(const QString& theme);
    // The name colour of a row that is not the open note's.
    static QColor listNameColor(const QString& theme);
};
