#include "screens/notes/MonthCalendarCell.h"

#include "model/ui/QXColorUI.h"
#include "platform/foundation/Date.h"

#include <QDateTime>
#include <QPainter>
#include <QPainterPath>
#include <QTimeZone>

#include <cmath>

MonthCalendarColors MonthCalendarColors::defaults() {
    return {Qt::white, Qt::black, QXColorUI::hexStringToColor("#736BFF"), Qt::green, Qt::darkGray};
}

MonthCalendarCell::MonthCalendarCell(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

void MonthCalendarCell::setOwner(const MonthCalendarColorSource* owner) {
    owner_ = owner;
    update();
}

void MonthCalendarCell::setRepresentedDate(std::optional<QDate> day) {
    if (day && !day->isValid()) day.reset();
    day_ = day;
    setText(day_ ? QString::number(day_->day()) : QString());
    update();
}

void MonthCalendarCell::setSelected(bool selected) {
    selected_ = selected;
    update();
}

QDate MonthCalendarCell::localDay(double secondsSince1970) {
    const auto ms = static_cast<qint64>(std::floor(secondsSince1970 * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).date();
}

QDate MonthCalendarCell::today() {
    return localDay(qx::Date::now().timeIntervalSince1970());
}

bool MonthCalendarCell::isToday() const {
    return day_ && *day_ == today();
}

QSize MonthCalendarCell::sizeHint() const {
    return {36, 32};
}

void MonthCalendarCell::paintEvent(QPaintEvent*) {
    if (!owner_) return;
    const MonthCalendarColors colors = owner_->calendarColors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF b = rect();
    painter.fillRect(b, colors.backgroundColor);
    if (!day_) return;
    if (selected_) {
        // A disc centred in the cell, as large as its shorter side allows.
        const qreal side = std::min(b.width(), b.height()) - 4.0;
        QRectF disc(0, 0, side, side);
        disc.moveCenter(b.center());
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors.selectionColor);
        painter.drawEllipse(disc);
    }
    painter.setPen(selected_ ? QColor(Qt::white) : colors.textColor);
    painter.setFont(font());
    painter.drawText(b, Qt::AlignCenter, text());
    painter.setPen(QPen(colors.dayMarkerColor, 0.3));
    painter.drawLine(QPointF(b.left(), b.bottom()), QPointF(b.right(), b.bottom()));
    if (isToday()) {
        painter.setPen(QPen(colors.todayMarkerColor, 4.0));
        painter.drawLine(QPointF(b.left(), b.bottom()), QPointF(b.right(), b.bottom()));
    }
}
