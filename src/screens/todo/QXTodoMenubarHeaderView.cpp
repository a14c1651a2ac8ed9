/*
 * Draws the smart lists as rows of one hand-painted widget and turns mouse positions into entry
 * indexes. `entryRect` is the one source of geometry: painting and hit testing both use it, so
 * what is drawn and what can be clicked stay the same. A press goes through `entryAt` to `choose`,
 * which reports the list and then marks it. Two indexes, `chosen_` and `hovered_`, hold the
 * visible state, with -1 for none, and a change to either asks for a repaint.
 */
#include "screens/todo/QXTodoMenubarHeaderView.h"

#include "model/ui/QXColorUI.h"
#include "platform/ui/Images.h"
#include "widgets/QXWidgetColors.h"

#include <QMouseEvent>
#include <QPainter>

namespace {
constexpr int kRowHeight = 36;
constexpr int kTopInset = 6;
constexpr int kSideInset = 8;
} // namespace

const std::array<QXTodoMenubarHeaderView::Entry, 4>& QXTodoMenubarHeaderView::entries() {
    static const std::array<Entry, 4> all{{{"Today", "今日待办", "todo_list_today"},
                                           {"Future", "未来待办", "todo_list_future"},
                                           {"Expired", "已过期", "todo_list_expired"},
                                           {"Done", "已完成", "todo_list_done"}}};
    return all;
}

QXTodoMenubarHeaderView::QXTodoMenubarHeaderView(QWidget* parent) : QWidget(parent) {
    setFixedHeight(kHeight);
    // Without tracking, Qt sends move events only while a button is held, and the hover colour
    // would not follow the pointer.
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
}

// Rows start 36 pixels apart and are 34 high, which leaves a gap of 2 between them. Entry 1 starts
// at 6 + 36 = 42 and covers y 42 to 75; y 76 and 77 belong to no entry. The last one ends at y
// 147, inside the header's 160.
QRect QXTodoMenubarHeaderView::entryRect(int index) const {
    return {kSideInset, kTopInset + index * kRowHeight, width() - 2 * kSideInset, kRowHeight - 2};
}

int QXTodoMenubarHeaderView::entryAt(const QPoint& point) const {
    for (int i = 0; i < int(entries().size()); ++i)
        if (entryRect(i).contains(point)) return i;
    return -1;
}

// An index out of range is ignored, so a click in a gap (-1) keeps the present choice. Choosing
// the same entry again reports it again.
void QXTodoMenubarHeaderView::choose(int index) {
    if (index < 0 || index >= int(entries().size())) return;
    const Entry& entry = entries()[std::size_t(index)];
    if (todoMenubarHeaderBlock) todoMenubarHeaderBlock(entry.listId, entry.title);
    chosen_ = index;
    update();
}

void QXTodoMenubarHeaderView::todoMenubarCellBackgroundColor() {
    chosen_ = -1;
    update();
}

void QXTodoMenubarHeaderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QXColorUI::hexStringToColor("#F5F5F5"));
    QFont font = this->font();
    font.setPixelSize(14);
    painter.setFont(font);
    for (int i = 0; i < int(entries().size()); ++i) {
        const QRect box = entryRect(i);
        // The chosen entry is tested first, so it stays white while the pointer is over it.
        if (i == chosen_) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::white);
            painter.drawRoundedRect(box, 6, 6);
        } else if (i == hovered_) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QXColorUI::hexStringToColor("#ECECEC"));
            painter.drawRoundedRect(box, 6, 6);
        }
        const QPixmap icon = qx::ui::Images::imageNamed(entries()[std::size_t(i)].icon);
        const QRect iconBox(box.left() + 10, box.center().y() - 9, 18, 18);
        if (!icon.isNull()) painter.drawPixmap(iconBox, icon);
        painter.setPen(QXWidgetColors::text());
        // The text starts at 38 = 10 margin + 18 icon + 10 gap, also when the icon is missing, so
        // the titles stay aligned.
        painter.drawText(box.adjusted(38, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromUtf8(entries()[std::size_t(i)].title));
    }
    // The line between the smart lists and the note rows.
    painter.setPen(QXColorUI::hexStringToColor("#E6E6E6"));
    painter.drawLine(kSideInset, height() - 1, width() - kSideInset, height() - 1);
}

void QXTodoMenubarHeaderView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    choose(entryAt(event->position().toPoint()));
}

void QXTodoMenubarHeaderView::mouseMoveEvent(QMouseEvent* event) {
    const int over = entryAt(event->position().toPoint());
    // Moves inside one entry cause no repaint.
    if (over != hovered_) {
        hovered_ = over;
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void QXTodoMenubarHeaderView::leaveEvent(QEvent* event) {
    hovered_ = -1;
    update();
    QWidget::leaveEvent(event);
}
