// The program's look: one font for Latin and Chinese, Qt's own texts in Chinese, the palette,
// the icon, and the antialiased corners of its frameless windows.
#include "widgets/QXAppearance.h"
#include "platform/ui/Alert.h"
#include "widgets/QXAppIcon.h"
#include "widgets/QXCheckStyle.h"
#include "widgets/QXSecondaryWindow.h"
#include "widgets/QXWindowCorners.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFontInfo>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolTip>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The look is application-wide, so it is applied once for the suite. The tests declared with plain
// TEST below do not rely on it.
class Appearance : public testing::Test {
protected:
    static void SetUpTestSuite() { QXAppearance::apply(); }
};

TEST_F(Appearance, OneFontFamilyCarriesLatinDigitsAndChinese) {
    EXPECT_EQ(QApplication::font().families().value(0), QXAppearance::kFontFamily);
    // QFontInfo tells which font was really matched, while the field's font only repeats the
    // family asked for. A missing font would pass the first check and fail this one.
    QLineEdit field;
    field.setText(QStringLiteral("第1步 ann@example.com"));
    EXPECT_EQ(QFontInfo(field.font()).family(), QXAppearance::kFontFamily)
        << "the font is installed (fonts-noto-cjk) and is the one used";
}

TEST_F(Appearance, QtsOwnTextsAreChinese) {
    ASSERT_TRUE(QXAppearance::installQtTranslation()) << "qt6-translations-l10n is missing";
    QLineEdit field;
    field.setText(QStringLiteral("便签"));
    // The caller owns the menu that Qt returns here, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList texts;
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) texts << action->text();
    // An empty list would satisfy all the "no English text" checks below, so it has to be ruled
    // out first.
    ASSERT_FALSE(texts.isEmpty());
    for (const char* english :
         {"&Undo", "&Redo", "Cu&t", "&Copy", "&Paste", "Delete", "Select All"})
        EXPECT_FALSE(texts.contains(QString::fromLatin1(english))) << english;
    // Searched in the joined texts, so a mnemonic or anything else an entry puts around the word
    // does not matter.
    EXPECT_TRUE(texts.join(' ').contains(QStringLiteral("复制"))) << texts.join(' ').toStdString();
}

TEST_F(Appearance, TooltipsAndSelectionsInTheProgramsColours) {
    const QPalette tips = QToolTip::palette();
    EXPECT_EQ(tips.color(QPalette::ToolTipBase), QColor(Qt::white));
    EXPECT_EQ(tips.color(QPalette::ToolTipText), QColor("#333333"));
    // A palette keeps separate colours per group; only the active window's highlight is pinned
    // here.
    EXPECT_EQ(QApplication::palette().color(QPalette::Active, QPalette::Highlight),
              QColor("#6F85FF"));
}

TEST_F(Appearance, TheIconAtEveryInstalledSize) {
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    for (int size : QXAppIcon::installedSizes()) {
        SCOPED_TRACE(size);
        QImage image = QXAppIcon::image(size);
        EXPECT_EQ(image.size(), QSize(size, size));
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "rounded: the corner is clear";
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255);
    }
}

TEST_F(Appearance, ATickedBoxIsFilledWithItsColour) {
    QCheckBox box(QStringLiteral("我已阅读并同意"));
    QXCheckStyle::apply(&box, QColor("#8A85E3"));
    box.resize(box.sizeHint());
    QStyleOptionButton option;
    // The style works out the indicator from the option, so the option must carry this box's
    // rectangle and state, taken after the resize. The answer is in widget coordinates, which are
    // also the pixel coordinates of the picture below, as that has a ratio of 1.
    option.initFrom(&box);
    const QRect indicator =
        box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
    const QPoint inside = indicator.topLeft() + QPoint(3, 3); // inside the box, off the tick
    auto colourAt = [&] {
        QImage image(box.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        box.render(&image);
        return QColor(image.pixel(inside));
    };
    EXPECT_EQ(colourAt(), QColor(Qt::white)) << "not ticked: white";
    box.setChecked(true);
    EXPECT_EQ(colourAt(), QColor("#8A85E3")) << "ticked: the colour";
}

// A white window, drawn at a pixel ratio, as the screen gets it.
QImage drawnWindow(QWidget& window, qreal ratio) {
    // The image is sized in device pixels, while the ratio lets the window still paint in its own
    // units: a 200 x 120 window at 2 gives 400 x 240 pixels. The transparent fill is needed
    // because a new QImage holds undefined data, and alpha 0 must mean "nothing drawn".
    QImage image(window.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    window.render(&image);
    return image;
}

TEST(WindowCorners, EdgesArePartlyTransparentAtOneAndTwoTimes) {
    QWidget window;
    window.resize(200, 120);
    auto* content = new QWidget(&window);
    content->setGeometry(window.rect());
    content->setStyleSheet(QStringLiteral("background: #FFFFFF;"));
    QXWindowCorners* corners = QXWindowCorners::install(&window, 8);
    ASSERT_EQ(QXWindowCorners::of(&window), corners);
    // Qt stacks a new child above its older siblings, so this grey square would cover the top left
    // corner unless the corners are raised again. The alpha checks at (0, 0) and in the corner
    // count below therefore test the stacking as well.
    auto* later = new QWidget(&window); // added after the corners: they stay on top
    later->setGeometry(0, 0, 40, 40);
    later->setStyleSheet(QStringLiteral("background: #888888;"));
    later->show();
    for (qreal ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        QImage image = drawnWindow(window, ratio);
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 0);
        EXPECT_EQ(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 255);
        int partial = 0;
        // Scans the square that holds the top left arc, 8 x 8 pixels at 1x and 16 x 16 at 2x.
        // Pixels of partial alpha come only from smoothing, and more than 2 or 4 of them are asked
        // for.
        for (int x = 0; x < int(8 * ratio); ++x)
            for (int y = 0; y < int(8 * ratio); ++y)
                if (int a = qAlpha(image.pixel(x, y)); a > 0 && a < 255) ++partial;
        EXPECT_GT(partial, int(2 * ratio)) << "antialiased, not a stair of whole pixels";
    }
}

// An alert over a window is a sheet like the prompts and name sheets: their rounded corners and
// edge, its white panel kept inside them (it was the one square sheet of the program).
TEST_F(Appearance, AlertsOverAWindowHaveTheSheetsCornersAndEdge) {
    QWidget window;
    window.resize(600, 400);
    window.show();
    // Never shown: it is the reference for radius and edge colour, so the test compares the two
    // looks and needs no numbers of its own.
    QDialog prompt(&window);
    QXSecondaryWindow::installSheetLook(&prompt);
    const QXWindowCorners* promptCorners = QXWindowCorners::of(&prompt);
    ASSERT_NE(promptCorners, nullptr);

    qx::ui::Alert alert;
    alert.setAlertStyle(qx::ui::Alert::Style::Informational);
    alert.setMessageText(
        QStringLiteral("删除文件夹，将会同时删除该文件夹下所有便签，确定删除吗？"));
    alert.addButtonWithTitle(QStringLiteral("确定"));
    alert.addButtonWithTitle(QStringLiteral("取消"));
    qx::ui::ModalResponse answer = 0;
    // The handler writes to a local by reference, so the sheet has to be answered before the test
    // ends; the click at the bottom does that.
    alert.beginSheetModalForWindow(&window, [&](qx::ui::ModalResponse code) { answer = code; });
    QMessageBox* box = alert.messageBox();
    ASSERT_NE(box, nullptr);
    QApplication::processEvents();
    const QXWindowCorners* corners = QXWindowCorners::of(box);
    ASSERT_NE(corners, nullptr) << "a square alert";
    EXPECT_EQ(corners->radius(), promptCorners->radius());
    EXPECT_EQ(corners->edgeColor(), promptCorners->edgeColor());
    for (qreal ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        QImage image = drawnWindow(*box, ratio);
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "a square corner";
        EXPECT_EQ(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 0);
        // Read 12 points from the left at half height, away from the corners and the edge line.
        const QRgb inside = image.pixel(int(12 * ratio), image.height() / 2);
        EXPECT_EQ(inside, qRgba(255, 255, 255, 255)) << "the panel is white inside the edge";
    }
    // The button is found by its title. It was added second, so its click must report the second
    // button's code.
    for (QAbstractButton* button : box->buttons())
        if (button->text() == QStringLiteral("取消")) button->click();
    EXPECT_EQ(answer, qx::ui::AlertSecondButtonReturn);
}

// A pixel the arc only grazes is left out: without a compositor it showed as a dark dot.
TEST(WindowCorners, TheShapeKeepsThePixelsWhoseCentreIsInsideTheArc) {
    // With radius 8 the arc's centre is (8, 8), and a pixel counts by its own centre. In the top
    // row, pixel 5 has its centre at (5.5, 0.5): 2.5² + 7.5² = 62.5, within 64, so it is kept.
    // Pixel 4 gives 3.5² + 7.5² = 68.5 and is dropped, although the arc crosses its lower right
    // part.
    const QRegion shape = QXWindowCorners::shapeFor(QSize(100, 50), 8);
    EXPECT_FALSE(shape.contains(QPoint(0, 0)));
    EXPECT_TRUE(shape.contains(QPoint(5, 0))) << "its centre inside the arc in the top row";
    EXPECT_FALSE(shape.contains(QPoint(4, 0))) << "grazed by the arc";
    EXPECT_FALSE(shape.contains(QPoint(3, 0))) << "beyond the arc";
    // The opposite corner mirrors the first: 99 - 5 = 94 is kept and 99 - 4 = 95 is dropped.
    EXPECT_TRUE(shape.contains(QPoint(94, 49)));
    EXPECT_FALSE(shape.contains(QPoint(95, 49)));
    // Row 8 is the first below the arc, so the straight side begins and even column 0 belongs to
    // the shape.
    EXPECT_TRUE(shape.contains(QPoint(0, 8)));
    EXPECT_FALSE(shape.contains(QPoint(99, 49)));
    EXPECT_TRUE(shape.contains(QPoint(50, 25)));
    EXPECT_EQ(QXWindowCorners::shapeFor(QSize(100, 50), 0), QRegion(0, 0, 100, 50));
}

} // namespace
