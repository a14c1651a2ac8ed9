/*
 * Exercises the Qt side of the model helpers on real widgets, images and fonts: colours, view
 * shape, button style, tinting, text measurement, alerts and stored pictures. The widget helpers
 * are static and take the widget as an argument, so what they set has to be found again through
 * that same widget, even after it is resized. Styled text and stored pictures start in the non-Qt
 * classes and are then converted to Qt types.
 */
#include "model/ui/QXButton.h"
#include "model/ui/QXColorUI.h"
#include "model/ui/QXFileManagerUI.h"
#include "model/ui/QXImage.h"
#include "model/ui/QXUtilityFileUI.h"
#include "model/ui/QXView.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>
#include <QWidget>

#include <gtest/gtest.h>

TEST(QXModelUI, ColoursConvert) {
    QColor grey = QXColorUI::hexStringToColor("#999999");
    EXPECT_EQ(grey.red(), 0x99);
    EXPECT_EQ(grey.alpha(), 255);
    // Five digits is not a usable colour, and this function falls back to black. The one checked
    // next falls back to a fully transparent colour instead, even though an alpha of 1 is passed
    // in.
    EXPECT_EQ(QXColorUI::hexStringToColor("#99999"), QColor(Qt::black));
    EXPECT_EQ(QXColorUI::colorWithHexString("bad", 1).alpha(), 0);
}

TEST(QXModelUI, ViewKeepsBackColorAndShape) {
    QWidget view;
    view.resize(100, 40);
    // Qt holds back the resize event of a hidden widget until it is shown. Showing the view first
    // makes the later resize reach whatever follows its size at once.
    view.show();
    EXPECT_FALSE(QXView::backColor(&view));
    QXView::setBackColor(&view, QColor("#F5F5F5"));
    EXPECT_EQ(QXView::backColor(&view), QColor("#F5F5F5"));
    EXPECT_EQ(view.palette().color(QPalette::Window), QColor("#F5F5F5"));
    QXView::setRadius(&view, 8);
    EXPECT_FALSE(view.mask().isEmpty());
    EXPECT_FALSE(view.mask().contains(QPoint(0, 0))); // the corner is cut
    EXPECT_TRUE(view.mask().contains(QPoint(50, 20)));
    QXView::setBorderColor(&view, QColor(Qt::red));
    // The mask and the border overlay were made for 100x40. After this both must have been
    // rebuilt: the point (150, 40) checked below lies outside the old mask, so a stale one would
    // fail.
    view.resize(200, 80);
    auto* overlay = view.findChild<QWidget*>("qx_border_overlay");
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->geometry(), view.rect());
    EXPECT_TRUE(view.mask().contains(QPoint(150, 40)));
}

// A view that already has children still follows its size with the rounded mask.
TEST(QXModelUI, RoundedViewWithChildrenFollowsResize) {
    QWidget view;
    // The child is added before the radius is set, so the helper meets a view whose child list is
    // not empty.
    new QWidget(&view);
    view.resize(100, 40);
    view.show();
    QXView::setRadius(&view, 8);
    view.resize(200, 80);
    EXPECT_TRUE(view.mask().contains(QPoint(150, 60)));
    EXPECT_FALSE(view.mask().contains(QPoint(0, 0)));
}

TEST(QXModelUI, ButtonKeepsTextColorAndAlignment) {
    QPushButton button("title");
    EXPECT_FALSE(QXButton::textColor(&button));
    QXButton::setTextColor(&button, QColor("#333333"));
    EXPECT_EQ(QXButton::textColor(&button), QColor("#333333"));
    QXButton::setTextAlignment(&button, 4);
    EXPECT_EQ(QXButton::textAlignment(&button), 4);
    // Alignment 4 is remembered but writes no text-align rule, while 2 writes "center". The colour
    // rule must survive the alignment change, since both share one style sheet.
    EXPECT_EQ(button.styleSheet().indexOf("text-align"), -1);
    QXButton::setTextAlignment(&button, 2);
    EXPECT_NE(button.styleSheet().indexOf("text-align: center"), -1);
    EXPECT_NE(button.styleSheet().indexOf("color:"), -1);
}

TEST(QXModelUI, ImageTintAndCompression) {
    // The format needs an alpha channel: the tint replaces the colour of the one opaque pixel and
    // must leave the transparent ones transparent.
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    image.setPixelColor(2, 2, QColor(Qt::blue));
    QImage same = QXImage::imageTintedWithColor(image, std::nullopt);
    EXPECT_EQ(same, image);
    QImage tinted = QXImage::imageTintedWithColor(image, QColor(Qt::red));
    EXPECT_EQ(tinted.pixelColor(2, 2).rgb(), QColor(Qt::red).rgb());
    EXPECT_EQ(tinted.pixelColor(0, 0).alpha(), 0); // the shape is kept

    auto jpeg = QXImage::compressedImageDataWithImg(image, 0.8);
    ASSERT_TRUE(jpeg);
    ASSERT_GT(jpeg->size(), 3u);
    // FF D8 is the marker that opens a JPEG stream, so this checks the encoding without decoding
    // the picture.
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);
    EXPECT_FALSE(QXImage::compressedImageDataWithImg(QImage(), 0.8));
}

TEST(QXModelUI, TextMeasurement) {
    QFont font = QApplication::font();
    font.setPointSize(14);
    EXPECT_EQ(QXUtilityFileUI::calculateStrheightWithStr("", font, 100), 0);
    EXPECT_EQ(QXUtilityFileUI::calculateStrwidthWithStr("", font), 0);
    double one = QXUtilityFileUI::calculateStrheightWithStr("word", font, 1000);
    double many = QXUtilityFileUI::calculateStrheightWithStr(
        "many words that must wrap onto several lines at this width", font, 60);
    EXPECT_GT(one, 0);
    // More than twice the height of one line means that the text was really wrapped at 60, not
    // just measured with other rounding.
    EXPECT_GT(many, one * 2);
    double w = QXUtilityFileUI::calculateStrwidthWithStr("word", font);
    // Widths come back rounded up to a whole number, so a label given this width does not cut off
    // its last fraction of a pixel.
    EXPECT_EQ(w, std::ceil(w));
    EXPECT_GT(QXUtilityFileUI::calculateStrwidthWithStr("word word", font), w);
}

TEST(QXModelUI, StyledTextConverts) {
    auto styled = QXUtilityFile::attributeTextStr(
        "今天 08:00", QXColor::hexStringToColor("#999999"), QXFont::systemFontOfSize(10), {"今天"},
        QXColor::hexStringToColor("#FF4D4D"), QXFont::systemFontOfSize(10), QXColor::clear());
    QXAttributedString attributed = QXUtilityFileUI::toAttributed(styled);
    ASSERT_EQ(attributed.formats.size(), 2);
    // Format 0 is the whole text in the defaults and format 1 the two-character keyword. The order
    // matters because the keyword's format has to come after the one it overrides.
    EXPECT_EQ(attributed.formats[1].length, 2);
    EXPECT_EQ(attributed.formats[1].format.foreground().color(), QColor("#FF4D4D"));
    QTextDocument doc;
    attributed.applyTo(&doc);
    EXPECT_EQ(doc.toPlainText(), QString("今天 08:00"));
}

TEST(QXModelUI, AlertButtons) {
    // The call returns while the box is still open, which is why the test can read its buttons and
    // has to close it itself. Passing true gives one button, false gives two.
    QMessageBox* single = QXUtilityFileUI::addAlertMessage("出错了", true);
    EXPECT_EQ(single->buttons().size(), 1);
    EXPECT_EQ(single->icon(), QMessageBox::Critical);
    EXPECT_EQ(single->text(), QString("出错了"));
    single->close();
    QWidget window;
    window.show();
    QApplication::setActiveWindow(&window);
    QMessageBox* two = QXUtilityFileUI::addAlertMessage("确认?", false);
    EXPECT_EQ(two->buttons().size(), 2);
    two->close();
}

TEST(QXModelUI, StoredPictureRoundTrip) {
    qx::test::TempHome home;
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::green);
    auto data = QXUtilityFileUI::compressedImageDataWithImg(image, 0.5);
    ASSERT_TRUE(data);
    // The key is derived from the bytes themselves, so the same data must be used for the key and
    // for saving.
    const std::string key = QXFileManager::objectKeyForData(*data);
    ASSERT_TRUE(QXFileManager::fileManager()->saveObjectData(*data, key));
    QImage back = QXFileManagerUI::searchImageToObjectKey(key);
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.size(), QSize(4, 4));
    // A key of plausible form that was never stored and a key that is a relative path both give a
    // null image.
    EXPECT_TRUE(QXFileManagerUI::searchImageToObjectKey(std::string(32, 'c') + ".png").isNull());
    EXPECT_TRUE(QXFileManagerUI::searchImageToObjectKey("../x").isNull());
}
