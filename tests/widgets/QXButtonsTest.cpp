/*
 * Drives four kinds of button with synthetic events or direct state changes, and judges them by
 * drawn pixels, outline paths, colours, icons and action counts. Pictures are drawn on a
 * transparent image where alpha must tell what was painted, or grabbed where two states are
 * compared. The table-driven tests build a new button for each row, so no state passes from one
 * case to the next.
 */
#include "model/ui/QXView.h"
#include "platform/ui/Images.h"
#include "widgets/QXClearButton.h"
#include "widgets/QXCustomButton.h"
#include "widgets/QXHoverButton.h"
#include "widgets/QXIconButton.h"

#include "WidgetTestSupport.h"

#include <QTest>

namespace {

// Leaving out the DrawWindowBackground flag keeps the palette's background off the image, so a
// pixel the button does not paint itself stays at alpha 0.
QImage renderedOnClear(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(QXIconButtonTest, DrawsOnlyItsIconCentredAndItsDisabledForm) {
    QPixmap red(24, 24);
    red.fill(Qt::red);
    QXIconButton button;
    // The margin is (36 - 24) / 2 = 6, so the icon spans pixels 6 to 6 + 24 - 1 = 29 both ways.
    // The probes at 5 and 30 are the first ones outside it.
    button.resize(36, 36);
    button.setIconSize(QSize(24, 24));
    button.setIcon(QIcon(red));
    QImage image = renderedOnClear(button);
    // The icon covers (6,6)–(29,29); nothing else is drawn, pressed or not.
    EXPECT_EQ(image.pixelColor(6, 6), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(29, 29), QColor(Qt::red));
    for (QPoint outside : {QPoint(5, 5), QPoint(30, 30), QPoint(0, 18), QPoint(35, 18)})
        EXPECT_EQ(image.pixelColor(outside).alpha(), 0) << outside.x() << "," << outside.y();
    button.setDown(true);
    // Compares the whole picture with the released one, so a pressed shift, frame or tint anywhere
    // would show.
    EXPECT_EQ(renderedOnClear(button), image);
    button.setDown(false);
    button.setEnabled(false);
    const QColor disabled = renderedOnClear(button).pixelColor(18, 18);
    EXPECT_NE(disabled, QColor(Qt::red)) << "the icon's disabled form";
    // A button that drew nothing would also differ from red, so the disabled icon must be visible
    // as well.
    EXPECT_GT(disabled.alpha(), 0);
}

TEST(QXCustomButtonTest, NothingSetDrawsTheDefaultTitleInBlackOnClear) {
    QXCustomButton button;
    button.resize(120, 40);
    QImage image(button.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            QColor c = image.pixelColor(x, y);
            // Counts only nearly opaque, nearly black pixels; the pale smoothed rims of the
            // letters are left out.
            if (c.alpha() > 200 && c.red() < 60 && c.green() < 60 && c.blue() < 60) ++dark;
        }
    EXPECT_GT(dark, 30); // the title "按钮"
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);
}

TEST(QXCustomButtonTest, ActionOnlyForAReleaseInside) {
    QWidget host;
    auto* button = new QXCustomButton(&host);
    button->resize(100, 40);
    host.show();
    int calls = 0;
    button->setAction([&](QXCustomButton*) { ++calls; });
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(button->mouseDown());
    // x = 300 is far beyond the button's width of 100. The release still has to end the pressed
    // state, but without running the action.
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(300, 10));
    EXPECT_FALSE(button->mouseDown());
    EXPECT_EQ(calls, 0);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(calls, 1);
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(10, 10)); // not pressed: nothing
    EXPECT_EQ(calls, 1);
}

TEST(QXCustomButtonTest, CornerMasks) {
    struct Case {
        int mask;
        bool topLeft, topRight, bottomLeft, bottomRight; // rounded?
    };
    // The mask is read bit by bit. -1 has all bits set and rounds the four corners; 5 is the bits
    // 1 and 4, which stand for the two on the left, while the last row names the two on the right.
    const Case cases[] = {
        {0, false, false, false, false},
        {-1, true, true, true, true},
        {5, true, false, true, false},
        {QXCustomButton::TopRight | QXCustomButton::BottomRight, false, true, false, true}};
    for (const auto& c : cases) {
        QXCustomButton button;
        button.setRadius(10);
        button.setRectCorners(c.mask);
        // With radius 10 the arc's centre is (10, 10), and (1, 1) lies 9√2, about 12.7, away from
        // it: outside a rounded corner but inside a square one. The other three probes mirror
        // this.
        QPainterPath path = button.shapePath(QRectF(0, 0, 100, 40));
        // A point just inside a corner is outside the shape only when that corner is rounded.
        EXPECT_EQ(!path.contains(QPointF(1, 1)), c.topLeft) << c.mask;
        EXPECT_EQ(!path.contains(QPointF(99, 1)), c.topRight) << c.mask;
        EXPECT_EQ(!path.contains(QPointF(1, 39)), c.bottomLeft) << c.mask;
        EXPECT_EQ(!path.contains(QPointF(99, 39)), c.bottomRight) << c.mask;
        EXPECT_TRUE(path.contains(QPointF(50, 20)));
    }
}

TEST(QXCustomButtonTest, PressedWithoutSelectedValuesLooksNormal) {
    QXCustomButton button;
    button.resize(100, 40);
    button.setDefaultBackgroundColor(QColor("#6F85FF"));
    button.setDefaultTitle("确定");
    QImage normal = button.grab().toImage();
    button.setMouseDown(true);
    EXPECT_EQ(button.grab().toImage(), normal);
    // The button is still held down, so a selected colour set now must change the very next
    // picture.
    button.setSelectedBackgroundColor(QColor("#333333"));
    EXPECT_NE(button.grab().toImage(), normal);
}

TEST(QXClearButtonTest, HoverColours) {
    struct Case {
        QString hover, normal;
        QColor entered, left;
    };
    const Case cases[] = {{"", "", QColor("#EBEBEB"), Qt::white},
                          {"#FF0000", "#00FF00", QColor("#FF0000"), QColor("#00FF00")},
                          // A hover colour without a default one returns to white.
                          {"#FF0000", "", QColor("#FF0000"), Qt::white},
                          // The default colour is taken only with a hover colour.
                          {"", "#00FF00", QColor("#EBEBEB"), Qt::white}};
    for (const auto& c : cases) {
        QXClearButton button;
        button.hoverColor = c.hover;
        button.defaultColor = c.normal;
        // The event is sent straight to the button, so the outcome does not depend on where the
        // real pointer is.
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QApplication::sendEvent(&button, &enter);
        EXPECT_EQ(QXView::backColor(&button), c.entered);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&button, &leave);
        EXPECT_EQ(QXView::backColor(&button), c.left);
    }
}

// The hover button shows its hover image while the pointer is over it and its default image
// after; a name without an image shows none.
TEST(QXHoverButtonTest, EnterAndLeaveSwapTheImages) {
    struct Case {
        QString hover, normal;
    };
    const Case cases[] = {{"widgets/chevron_right", "widgets/chevron_left"},
                          {"widgets/close", ""},
                          {"", "widgets/spinner"},
                          {"widgets/no_such_image", "widgets/close"}};
    // Reduces an icon to its 16 x 16 pixels, as QIcon has no equality operator. A null icon
    // becomes a null image, so "no image" compares equal to "no image".
    auto key = [](const QIcon& icon) {
        return icon.isNull() ? QImage() : icon.pixmap(QSize(16, 16)).toImage();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hover.toStdString() + " / " + c.normal.toStdString());
        QXHoverButton button;
        button.hoverImg = c.hover;
        button.defaultImg = c.normal;
        const QImage hover = key(qx::ui::Images::iconNamed(c.hover.toStdString()));
        const QImage normal = key(qx::ui::Images::iconNamed(c.normal.toStdString()));
        // Setting the two names loads nothing; the first icon appears on the first enter.
        EXPECT_TRUE(button.icon().isNull());
        // The second round enters from the default image, not from the empty icon the button
        // starts with.
        for (int round = 0; round < 2; ++round) {
            QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
            QApplication::sendEvent(&button, &enter);
            EXPECT_EQ(key(button.icon()), hover);
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(&button, &leave);
            EXPECT_EQ(key(button.icon()), normal);
        }
    }
    // The images differ, so the rows above tell them apart.
    EXPECT_NE(key(qx::ui::Images::iconNamed("widgets/chevron_right")),
              key(qx::ui::Images::iconNamed("widgets/chevron_left")));
}

} // namespace
