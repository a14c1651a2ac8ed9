/*
 * Turns a deleted note's record into the texts of a list row and paints that row. The static
 * helpers work from the record and are called by the list model; paint sees only the model index
 * and reads the finished texts back through its roles. A change of role or text therefore concerns
 * both sides.
 */
#include "screens/account/QXRecycleCell.h"

#include "model/QXDate.h"
#include "model/QXNoteContent.h"
#include "model/QXRecycleModel.h"
#include "widgets/QXWidgetColors.h"

#include <QPainter>
#include <QTextBoundaryFinder>

QString QXRecycleCell::prefixAtCharacter(const QString& text, int length) {
    if (text.size() <= length) return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // A cut inside a character moves forward to its end. With length 10, nine letters followed by
    // a two-unit emoji have no boundary at 10; the next one is 11, so 11 units are returned.
    finder.setPosition(length);
    if (finder.isAtBoundary()) return text.left(length);
    const qsizetype end = finder.toNextBoundary();
    return text.left(end < 0 ? text.size() : end);
}

QString QXRecycleCell::titleForRecord(const QXRecycleModel& record) {
    if (record.note_type != "common_note" || !record.title.empty())
        return QString::fromStdString(record.title);
    std::string joined;
    std::vector<std::string> pictures;
    // Pictures count only when the body has no text at all.
    QXNoteContent::derive(record.content, joined, pictures);
    const QString text = QString::fromStdString(joined);
    if (text.isEmpty())
        return !pictures.empty() ? QStringLiteral("[图]") : QStringLiteral("空便签");
    return prefixAtCharacter(text, kNameLength);
}

QString QXRecycleCell::deleteAtText(const QXRecycleModel& record) {
    return QString::fromStdString(
        QXDate::stringWithTimeInterval(record.delete_at, "yyyy-MM-dd HH:mm"));
}

// Within the 80-high row the name takes 14 to 40 and the time 44 to 64, measured from the top. The
// painter is shared between rows, so its font and pen are saved and restored.
void QXRecycleCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
    painter->save();
    const QRect r = option.rect;
    if (option.state & QStyle::State_MouseOver) painter->fillRect(r, QColor(0xF5, 0xF6, 0xFA));
    QFont titleFont = option.font;
    titleFont.setPixelSize(15);
    painter->setFont(titleFont);
    painter->setPen(QXWidgetColors::text());
    const QRect titleRect(r.left() + 24, r.top() + 14, r.width() - 48, 26);
    const QString title = index.data(Qt::DisplayRole).toString();
    // Elided with the metrics of the title font set above, so the font must be set first.
    painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(title, Qt::ElideRight, titleRect.width()));
    QFont timeFont = option.font;
    timeFont.setPixelSize(12);
    painter->setFont(timeFont);
    painter->setPen(QXWidgetColors::placeholder());
    painter->drawText(QRect(r.left() + 24, r.top() + 44, r.width() - 48, 20),
                      Qt::AlignLeft | Qt::AlignVCenter, index.data(kDeleteAtRole).toString());
    painter->setPen(QXWidgetColors::border());
    painter->drawLine(r.left() + 24, r.bottom(), r.right() - 24, r.bottom());
    painter->restore();
}

QSize QXRecycleCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), kRowHeight};
}
