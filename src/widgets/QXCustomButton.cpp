/*
 * Draws a button from stored values and turns mouse events into its pressed state and action. The
 * setters go through change, which stores a new value and asks for a repaint; paintEvent then
 * picks the pressed or normal value of each property and draws background, title and line
 * decoration in that order. The mouse handlers flip mouseDown_, which is what selects between the
 * two sets of values.
 */
#include "widgets/QXCustomButton.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace {

// The pressed value counts only if it was set, so a button given normal values alone looks the
// same while held. The result refers to one of the arguments and copies nothing.
template <class T>
const std::optional<T>& pick(bool pressed, const std::optional<T>& selected,
                             const std::optional<T>& normal) {
    return pressed && selected ? selected : normal;
}

// Compares identity, not pixels: copies of one pixmap match, while two made separately with equal
// pixels count as different and cost a repaint.
bool same(const QPixmap& a, const QPixmap& b) {
    return a.cacheKey() == b.cacheKey();
}
template <class T> bool same(const T& a, const T& b) {
    return a == b;
}
// An unset value differs from every set one, even from an empty text, so the first set of a
// property counts as a change.
template <class T> bool same(const std::optional<T>& a, const std::optional<T>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || same(*a, *b);
}

} // namespace

QXCustomButton::QXCustomButton(QWidget* parent) : QWidget(parent) {}

// update() only schedules painting, so several setters called in a row normally end in a single
// paintEvent.
template <class T> void QXCustomButton::change(T& field, const T& value) {
    if (same(field, value)) return;
    field = value;
    if (parentWidget()) update(); // a button not yet in a view draws when it is shown
}

void QXCustomButton::setMouseDown(bool down) {
    change(mouseDown_, down);
}
void QXCustomButton::setRadius(double radius) {
    change(radius_, radius);
}
void QXCustomButton::setRectCorners(int corners) {
    change(rectCorners_, corners);
}
void QXCustomButton::setDefaultTitle(const QString& t) {
    // The braces make an optional of the text, with T taken from the field alone. An empty title
    // is therefore a set title and does not bring back the built-in one.
    change(defaultTitle_, {t});
}
void QXCustomButton::setSelectedTitle(const QString& t) {
    change(selectedTitle_, {t});
}
void QXCustomButton::setTextAlignment(int a) {
    change(textAlignment_, a);
}
void QXCustomButton::setTextUnderLineStyle(int s) {
    change(textUnderLineStyle_, s);
}
void QXCustomButton::setDefaultTitleColor(const QColor& c) {
    change(defaultTitleColor_, {c});
}
void QXCustomButton::setSelectedTitleColor(const QColor& c) {
    change(selectedTitleColor_, {c});
}
void QXCustomButton::setDefaultFont(const QFont& f) {
    change(defaultFont_, {f});
}
void QXCustomButton::setSelectedFont(const QFont& f) {
    change(selectedFont_, {f});
}
void QXCustomButton::setDefaultBackgroundImage(const QPixmap& i) {
    change(defaultBackgroundImage_, {i});
}
void QXCustomButton::setSelectedBackgroundImage(const QPixmap& i) {
    change(selectedBackgroundImage_, {i});
}
void QXCustomButton::setDefaultBackgroundColor(const QColor& c) {
    change(defaultBackgroundColor_, {c});
}
void QXCustomButton::setSelectedBackgroundColor(const QColor& c) {
    change(selectedBackgroundColor_, {c});
}

QPainterPath QXCustomButton::shapePath(const QRectF& r) const {
    QPainterPath path;
    if (rectCorners_ == 0) {
        path.addRect(r);
        return path;
    }
    if (rectCorners_ == -1) {
        path.addRoundedRect(r, radius_, radius_);
        return path;
    }
    auto radius = [&](int bit) { return (rectCorners_ & bit) ? radius_ : 0.0; };
    // Clockwise on screen from the top-left corner; a radius of 0 is a sharp corner.
    const double tl = radius(TopLeft), tr = radius(TopRight), bl = radius(BottomLeft),
                 br = radius(BottomRight);
    // For a 100 by 40 rectangle at the origin, radius 8 and mask 3 (both top corners), the path
    // runs (8,0), (92,0), arc to (100,8), (100,40), (0,40), (0,8), arc back to (8,0). Qt counts
    // arc angles anticlockwise from three o'clock, so a sweep of -90 turns clockwise.
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    if (tr > 0) path.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
    path.lineTo(r.right(), r.bottom() - br);
    if (br > 0) path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(r.left() + bl, r.bottom());
    if (bl > 0) path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(r.left(), r.top() + tl);
    if (tl > 0) path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}

void QXCustomButton::paintEvent(QPaintEvent*) {
    ++paintCount_;
    const bool pressed = mouseDown_;
    const QString title =
        pick(pressed, selectedTitle_, defaultTitle_).value_or(QStringLiteral("按钮"));
    QFont font;
    font.setPixelSize(17);
    font = pick(pressed, selectedFont_, defaultFont_).value_or(font);
    const QColor color = pick(pressed, selectedTitleColor_, defaultTitleColor_).value_or(Qt::black);
    // An image wins over a colour, and a pixmap brush tiles it. Since the normal image also serves
    // the pressed state, a pressed colour does not show while a normal image is set. A null image
    // falls through to the colours.
    QBrush fill(Qt::transparent);
    if (const auto& image = pick(pressed, selectedBackgroundImage_, defaultBackgroundImage_);
        image && !image->isNull())
        fill = QBrush(*image);
    else if (const auto& c = pick(pressed, selectedBackgroundColor_, defaultBackgroundColor_))
        fill = QBrush(*c);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shapePath(QRectF(rect())), fill);

    // Both flags are set for each style, so an underline or strike-out already in the chosen font
    // is overridden.
    font.setUnderline(textUnderLineStyle_ == 1 || textUnderLineStyle_ == 2);
    font.setStrikeOut(textUnderLineStyle_ == 3 || textUnderLineStyle_ == 4);
    painter.setFont(font);
    painter.setPen(color);
    // The great height leaves wrapping limited by the width alone, so the result is the title's
    // full height.
    QRect bounds = painter.boundingRect(QRect(0, 0, width(), 100000), Qt::TextWordWrap, title);
    const int tw = std::min(bounds.width(), width()), th = bounds.height();
    // A title 50 wide in a button 120 wide starts at 0, 35 or 70. Text taller than the button gets
    // a negative top and runs over at both ends.
    const int x = textAlignment_ == 0 ? 0 : textAlignment_ == 1 ? (width() - tw) / 2 : width() - tw;
    const QRect textRect(x, (height() - th) / 2, tw, th);
    painter.drawText(textRect, Qt::TextWordWrap | Qt::AlignHCenter, title);
    if (textUnderLineStyle_ == 2 || textUnderLineStyle_ == 4) {
        // The second line of a double style, 2 pixels from the first.
        QFontMetricsF m(font);
        // underlinePos counts down from the baseline and strikeOutPos up from it, hence the
        // opposite signs. With top 5, ascent 14 and positions 2 and 5, the lines lie at 23 and 16.
        const double y = textUnderLineStyle_ == 2
                             ? textRect.top() + m.ascent() + m.underlinePos() + 2
                             : textRect.top() + m.ascent() - m.strikeOutPos() + 2;
        painter.setPen(QPen(color, m.lineWidth()));
        painter.drawLine(QPointF(textRect.left(), y), QPointF(textRect.right(), y));
    }
}

void QXCustomButton::mousePressEvent(QMouseEvent* event) {
    if (rect().contains(event->position().toPoint())) setMouseDown(true);
}

void QXCustomButton::mouseReleaseEvent(QMouseEvent* event) {
    // A release without a press that began inside is ignored. After such a press Qt sends the
    // release here even from outside, which clears the pressed look without running the action.
    if (!mouseDown_) return;
    setMouseDown(false);
    update();
    if (rect().contains(event->position().toPoint()) && action_) action_(this);
}

void QXCustomButton::enterEvent(QEnterEvent*) {
    if (isHandCursor_) setCursor(Qt::PointingHandCursor);
}

void QXCustomButton::leaveEvent(QEvent*) {
    if (isHandCursor_) setCursor(Qt::ArrowCursor);
}
