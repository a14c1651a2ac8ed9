/*
 * Replaces the drawing of one primitive, the check box indicator, and leaves everything else to
 * the base style. A separate style object is made for each button it is applied to, carrying that
 * button's colour.
 */
#include "widgets/QXCheckStyle.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleOption>

namespace {

class CheckStyle : public QProxyStyle {
public:
    explicit CheckStyle(QColor colour) : colour_(std::move(colour)) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element != PE_IndicatorCheckBox)
            return QProxyStyle::drawPrimitive(element, option, painter, widget);
        const bool on = option->state & State_On;
        const bool enabled = option->state & State_Enabled;
        // The inset keeps the 1-pixel border inside the option's rectangle, where it is not
        // clipped: a 16-pixel indicator gives a 13-pixel box.
        const QRectF box = QRectF(option->rect).adjusted(1.5, 1.5, -1.5, -1.5);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QColor fill = on ? colour_ : QColor(Qt::white);
        // Set before the pen is made, so a disabled ticked box fades its border along with its
        // fill, while an unticked one keeps its full grey border.
        if (!enabled) fill.setAlphaF(0.5);
        painter->setPen(on ? QPen(fill, 1) : QPen(QColor("#C8C8CE"), 1));
        painter->setBrush(fill);
        painter->drawRoundedRect(box, 3, 3);
        if (on) {
            QPainterPath tick;
            tick.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
            tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
            tick.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
            // The tick thickens with the box but never drops below 1.5: a 13-pixel box gives about
            // 1.86.
            painter->setPen(QPen(Qt::white, std::max(1.5, box.width() / 7), Qt::SolidLine,
                                 Qt::RoundCap, Qt::RoundJoin));
            painter->setBrush(Qt::NoBrush);
            painter->drawPath(tick);
        }
        painter->restore();
    }

private:
    QColor colour_;
};

} // namespace

void QXCheckStyle::apply(QAbstractButton* checkBox, const QColor& colour) {
    auto* style = new CheckStyle(colour);
    // setStyle does not take ownership, so the button is made the parent and frees the style with
    // itself.
    style->setParent(checkBox);
    checkBox->setStyle(style);
}
