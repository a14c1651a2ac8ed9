/*
 * Paints a note row straight from the model's roles. The paint step reads theme, open state and
 * mark, picks the colours through the static helpers, then fits the title into the width the mark
 * leaves. Nothing is remembered between rows, so a changed note shows once the model signals it
 * and the view repaints.
 */
#include "screens/notes/QXNoteListDelegate.h"

#include "model/QXProjectConfigTools.h"
#include "model/ui/QXColorUI.h"
#include "platform/ui/Images.h"
#include "screens/notes/QXNoteListModel.h"
#include "widgets/QXTextContrast.h"
#include "widgets/QXWidgetColors.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// A missing and an empty colour both take the fallback; other text goes to the parser as it
// stands.
QColor colorOr(const std::optional<std::string>& hex, const char* fallback) {
    return QXColorUI::hexStringToColor(hex && !hex->empty() ? *hex : fallback);
}

// The marks are drawn, so a theme without a picture still shows one.
void drawLock(QPainter* p, const QRectF& box, const QColor& color) {
    p->setPen(QPen(color, 1.6));
    p->setBrush(Qt::NoBrush);
    const QRectF shackle(box.x() + box.width() * 0.28, box.y() + 1, box.width() * 0.44,
                         box.height() * 0.55);
    // Qt counts arc angles in sixteenths of a degree, so this is the upper half circle. The two
    // lines then carry its ends down to the body, whose top lies at 45% of the box.
    p->drawArc(shackle, 0, 180 * 16);
    p->drawLine(QPointF(shackle.left(), shackle.center().y()),
                QPointF(shackle.left(), box.y() + box.height() * 0.45));
    p->drawLine(QPointF(shackle.right(), shackle.center().y()),
                QPointF(shackle.right(), box.y() + box.height() * 0.45));
    p->setPen(Qt::NoPen);
    p->setBrush(color);
    p->drawRoundedRect(QRectF(box.x() + box.width() * 0.15, box.y() + box.height() * 0.45,
                              box.width() * 0.7, box.height() * 0.5),
                       2, 2);
}

void drawTeam(QPainter* p, const QRectF& box, const QColor& color) {
    p->setPen(Qt::NoPen);
    p->setBrush(color);
    const qreal r = box.width() * 0.16;
    // In a 14 pixel box the head centres lie 4.2 and 9.8 from the left with radius 2.24, so the
    // heads stay apart while the wider shoulders overlap.
    for (qreal dx : {-0.2, 0.2}) {
        const QPointF head(box.center().x() + dx * box.width(), box.y() + box.height() * 0.3);
        p->drawEllipse(head, r, r);
        QPainterPath body;
        const QRectF shoulders(head.x() - r * 1.7, box.y() + box.height() * 0.55, r * 3.4,
                               box.height() * 0.6);
        body.moveTo(shoulders.left(), shoulders.bottom() - shoulders.height() * 0.3);
        // The negative sweep runs clockwise from the left end over the top; a positive one would
        // trace the lower half.
        body.arcTo(shoulders, 180, -180);
        body.closeSubpath();
        p->drawPath(body);
    }
}

} // namespace

QColor QXNoteListDelegate::backgroundColor(const QString& theme) {
    const QColor color = colorOr(
        QXProjectConfigTools::searchColorNavBackgroundColorToThemeShared(theme.toStdString()),
        "#E8EBFF");
    // The plain theme's navigation colour is the lists' own background: a shade darker, so its
    // open row still shows.
    return color.rgb() == kListBackground.rgb() ? kListBackground.darker(106) : color;
}

QColor QXNoteListDelegate::nameColor(const QString& theme) {
    return colorOr(QXProjectConfigTools::searchBorderSelToThemeShared(theme.toStdString()),
                   "#333333");
}

QColor QXNoteListDelegate::listNameColor(const QString& theme) {
    // Worked out on the first call and kept from then on, as the least contrast asked for in every
    // theme.
    static const double minimum =
        QXTextContrast::ratio(QXWidgetColors::secondaryText(), kListBackground);
    return QXTextContrast::readableOn(nameColor(theme), kListBackground, minimum);
}

QSize QXNoteListDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // This override does not consult the model's size hint role, which repeats the height of 40,
    // so the two must be changed together.
    return {0, kRowHeight};
}

void QXNoteListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const QString theme = index.data(QXNoteListModel::ThemeRole).toString();
    const bool opened = index.data(QXNoteListModel::OpenedRole).toBool();
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    // The view uses one painter for many cells; without the restore at the end, this row's pen,
    // brush and font would leak into the next.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF row = option.rect;
    if (opened || hovered) painter->fillRect(row, backgroundColor(theme));

    const QColor name = opened ? nameColor(theme) : listNameColor(theme);
    const QString mark = index.data(QXNoteListModel::MarkRole).toString();
    QRectF text = row.adjusted(16, 0, -12, 0);
    if (!mark.isEmpty()) {
        // For a row 200 wide the mark spans 174 to 188 and the title ends at 168; without a mark
        // it may run to 188.
        const QRectF box(row.right() - 12 - 14, row.center().y() - 7, 14, 14);
        if (mark.startsWith(QStringLiteral("icon_team_")))
            drawTeam(painter, box, name);
        else
            drawLock(painter, box, name);
        text.setRight(box.left() - 6);
    }
    // The font is set before the title is shortened, because the painter's metrics measure with
    // the font in force.
    QFont font = option.font;
    font.setPixelSize(14);
    painter->setFont(font);
    painter->setPen(name);
    const QString title = painter->fontMetrics().elidedText(
        index.data(Qt::DisplayRole).toString(), Qt::ElideRight, static_cast<int>(text.width()));
    painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft, title);
    painter->restore();
}
