// The base window: rounded clipped content, its own title bar buttons, moving and resizing by
// dragging; the home window's title bar layout.
#include "HomeTestFixture.h"

#include "platform/ui/Layer.h"
#include "screens/notes/editor/RichTextEditor.h"
#include "shell/QXBaseWindow.h"
#include "shell/QXTitleBarButton.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QWindow>

using namespace qx;
using namespace qx::test;

namespace {

// Gives each test a shown 400 x 300 window at (100, 100) with white content. The expected
// positions, sizes and pixel colours in the tests rest on these numbers.
class BaseWindow : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QXBaseWindow>();
        content = new QWidget();
        ui::Layer::setBackgroundColor(content, QColor(Qt::white));
        window->setContentView(content);
        window->setGeometry(100, 100, 400, 300);
        window->show();
        // Lets the show and resize events be handled, so that the first grab or drag meets a
        // window that is already laid out.
        QApplication::processEvents();
    }
    // Sends a press, a move and a release with the left button through `target` (events a
    // child does not take reach the window).
    void drag(QWidget* target, QPoint from, QPoint by) {
        // The global point is taken before anything moves. The move and release add the offset to
        // it, so they describe a path on the screen even if the window has shifted in between.
        const QPoint globalFrom = target->mapToGlobal(from);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(from), QPointF(globalFrom),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        // The move and release go straight to the window, as if it held the mouse after the press.
        // A move reports no button of its own; the held left button appears in the buttons state,
        // which is how a drag differs from hovering.
        QMouseEvent move(QEvent::MouseMove, QPointF(from + by), QPointF(globalFrom + by),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &move);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(from + by),
                            QPointF(globalFrom + by), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &release);
        QApplication::processEvents();
    }
    std::unique_ptr<QXBaseWindow> window;
    QWidget* content = nullptr;
};

TEST(TitleBarButton, ARoundFillInsideItsDarkerEdge) {
    QXTitleBarButton button(QColor(0xFF, 0x5F, 0x57), QColor(0xE2, 0x46, 0x3F));
    button.setFixedSize(12, 12);
    QImage image(button.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Passing DrawChildren alone leaves out the window background. The pixels that the button does
    // not paint therefore stay transparent, which the corner check depends on.
    button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(image.pixelColor(6, 6), QColor(0xFF, 0x5F, 0x57)) << "the fill";
    // The samples follow from the 12 x 12 size: (6, 6) is the middle, (6, 0) the top of the circle
    // and (0, 0) a corner outside it. The alpha limits of 200 and 40 leave room for antialiasing.
    EXPECT_GT(image.pixelColor(6, 0).alpha(), 200) << "the edge reaches the top";
    EXPECT_LT(image.pixelColor(6, 0).red(), 0xFF) << "and is darker than the fill";
    EXPECT_LT(image.pixelColor(0, 0).alpha(), 40) << "round: the corner stays clear";
}

TEST_F(BaseWindow, GrabHasTransparentCornersAndAnOpaqueCentre) {
    EXPECT_TRUE(window->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(ui::Layer::cornerRadius(content), 8.0);
    const QImage image = window->grab().toImage();
    // These are the last valid pixel indexes, one less than the image's size, so the four corner
    // points stay inside the image.
    const int w = image.width() - 1, h = image.height() - 1;
    for (QPoint corner : {QPoint(0, 0), QPoint(w, 0), QPoint(0, h), QPoint(w, h)})
        EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << corner.x() << "," << corner.y();
    EXPECT_EQ(image.pixel(image.width() / 2, image.height() / 2), qRgba(255, 255, 255, 255));
    // Halfway down the side the edge is straight, so a pixel 8 in from the left must be fully
    // opaque; the rounding may clear the corners but not the sides.
    EXPECT_EQ(qAlpha(image.pixel(8, image.height() / 2)), 255);
}

TEST_F(BaseWindow, CornerRadiusIsStoredAndAppliedToTheCurrentContentOnly) {
    // The window's own value starts at 0 although its content is already rounded by 8. The two are
    // separate: the setter writes both, while new content changes the layer's radius and leaves
    // the stored value at 12.
    EXPECT_EQ(window->cornerRadius(), 0.0f);
    window->setCornerRadius(12);
    EXPECT_EQ(window->cornerRadius(), 12.0f);
    EXPECT_EQ(ui::Layer::cornerRadius(content), 12.0);
    // New content always starts at 8.
    auto* next = new QWidget();
    window->setContentView(next);
    EXPECT_EQ(ui::Layer::cornerRadius(next), 8.0);
    EXPECT_EQ(window->cornerRadius(), 12.0f);
}

TEST_F(BaseWindow, DraggingTheBackgroundMovesTheWindow) {
    const QPoint start = window->pos();
    // The press at (200, 150) is the middle of the window, far from the resize edges, so the
    // window goes from (100, 100) to (140, 125) and keeps its size.
    drag(content, QPoint(200, 150), QPoint(40, 25));
    EXPECT_EQ(window->pos(), start + QPoint(40, 25));
    EXPECT_EQ(window->size(), QSize(400, 300));
    // A press a control takes moves nothing.
    auto* button = new QPushButton(QStringLiteral("控件"), content);
    button->setGeometry(50, 50, 80, 30);
    button->show();
    const QPoint before = window->pos();
    // The button accepts the press, so it does not travel up to the window. The move and release
    // that follow reach the window without a drag having begun there.
    drag(button, QPoint(10, 10), QPoint(30, 30));
    EXPECT_EQ(window->pos(), before);
}

TEST_F(BaseWindow, DraggingAnEdgeResizes) {
    struct Case {
        QPoint press;
        QPoint by;
        // The rectangle serves as a holder for four numbers. In the minimum-size case the width is
        // 320 - 400 = -80, which width() hands back unchanged, so the expected width is 400 - 80 =
        // 320.
        QRect expected; // relative to the starting geometry (dx, dy, dw, dh)
    };
    const Case cases[] = {
        {QPoint(398, 150), QPoint(50, 0), QRect(0, 0, 50, 0)},
        {QPoint(200, 298), QPoint(0, 40), QRect(0, 0, 0, 40)},
        {QPoint(1, 150), QPoint(-30, 0), QRect(-30, 0, 30, 0)},
        {QPoint(398, 298), QPoint(20, 10), QRect(0, 0, 20, 10)},
        // Smaller than the minimum size stops at it.
        {QPoint(398, 150), QPoint(-1000, 0), QRect(0, 0, 320 - 400, 0)},
    };
    for (const Case& c : cases) {
        // Each case starts from the same geometry, otherwise the size left by one drag would shift
        // the edges that the next press aims at.
        window->setGeometry(100, 100, 400, 300);
        QApplication::processEvents();
        const QRect start = window->geometry();
        EXPECT_NE(window->resizeEdgesAt(c.press), Qt::Edges());
        drag(content, c.press, c.by);
        // A left-edge drag changes two values at once: pressing at x = 1 and moving by -30 takes x
        // from 100 to 70 and the width from 400 to 430, so the right edge stays where it was.
        EXPECT_EQ(window->geometry(),
                  QRect(start.x() + c.expected.x(), start.y() + c.expected.y(),
                        start.width() + c.expected.width(), start.height() + c.expected.height()))
            << c.press.x() << "," << c.press.y();
    }
    EXPECT_EQ(window->resizeEdgesAt(QPoint(200, 150)), Qt::Edges());
}

// An editor filling the window takes every press over it, but not on the window's edges: a drag
// that starts there resizes the window (and selects no text), from every edge and corner,
// including the pixels the rounded corners leave inside the window's shape.
TEST_F(BaseWindow, DraggingAnEdgeOverAnEditorResizes) {
    auto* editor = new RichTextEditor(content);
    editor->setPlainText(QStringLiteral("便签的正文，拖动时不应被选中"));
    struct Case {
        const char* edge;
        QPoint press; // in the 400 x 300 window
        QPoint by;
        QRect expected; // dx, dy, dw, dh of the geometry
    };
    const Case cases[] = {
        {"right", QPoint(398, 150), QPoint(50, 0), QRect(0, 0, 50, 0)},
        {"bottom", QPoint(200, 298), QPoint(0, 40), QRect(0, 0, 0, 40)},
        {"bottom-right", QPoint(397, 297), QPoint(20, 10), QRect(0, 0, 20, 10)},
        {"bottom-right arc", QPoint(394, 294), QPoint(20, 10), QRect(0, 0, 20, 10)},
        {"left", QPoint(1, 150), QPoint(-30, 0), QRect(-30, 0, 30, 0)},
        {"bottom-left", QPoint(2, 297), QPoint(-10, 10), QRect(-10, 0, 10, 10)},
        {"bottom-left arc", QPoint(5, 294), QPoint(-10, 10), QRect(-10, 0, 10, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edge);
        window->setGeometry(100, 100, 400, 300);
        QApplication::processEvents();
        editor->setGeometry(content->rect());
        editor->show();
        QTextCursor cursor = editor->textCursor();
        cursor.clearSelection();
        // textCursor() returns a copy, so the cleared cursor has to be set back. Without this, a
        // selection left by an earlier case could fail the check at the end of the loop.
        editor->setTextCursor(cursor);
        QWidget* under = window->childAt(c.press);
        // Confirms that the editor, or a child of it, really lies under the press. Otherwise the
        // case would repeat the plain edge drag and say nothing about the editor.
        ASSERT_TRUE(under == editor || editor->isAncestorOf(under));
        const QRect start = window->geometry();
        QWindow* handle = window->windowHandle();
        // The pointer's path on the screen: the window moves under it on a left edge.
        const QPoint from = handle->mapToGlobal(c.press);
        // These events enter through the native window handle, so Qt itself picks the receiving
        // widget. The fixture's drag() names its receivers and would bypass the choice between
        // editor and edge.
        QTest::mousePress(handle, Qt::LeftButton, {}, c.press);
        QTest::mouseMove(handle, handle->mapFromGlobal(from + c.by / 2));
        // The local position is worked out again after the first half. For the left edge the goal
        // is screen x 101 - 30 = 71; with the window already moved to x = 85, that is local x -14
        // and no longer -29.
        QTest::mouseMove(handle, handle->mapFromGlobal(from + c.by));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->mapFromGlobal(from + c.by));
        QApplication::processEvents();
        EXPECT_EQ(window->geometry(),
                  QRect(start.x() + c.expected.x(), start.y() + c.expected.y(),
                        start.width() + c.expected.width(), start.height() + c.expected.height()));
        EXPECT_FALSE(editor->textCursor().hasSelection());
    }
    // Inside, the editor keeps its presses.
    window->setGeometry(100, 100, 400, 300);
    QApplication::processEvents();
    const QRect start = window->geometry();
    QWindow* handle = window->windowHandle();
    // The point (30, 30) is below the 24 high title bar and away from the edges, so the sideways
    // drag belongs to the editor and the geometry must not change.
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(30, 30));
    QTest::mouseMove(handle, QPoint(200, 30));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(200, 30));
    EXPECT_EQ(window->geometry(), start);
}

TEST_F(BaseWindow, TitleBarButtonsCloseAndMinimise) {
    EXPECT_EQ(window->titleBarView()->geometry(), QRect(0, 0, 400, 24));
    window->miniaturizeButton()->click();
    EXPECT_TRUE(window->isMinimized());
    // The window is restored first, so that the close button is tried on a window that is showing
    // and the final visibility check reflects the close.
    window->showNormal();
    window->closeButton()->click();
    EXPECT_FALSE(window->isVisible());
}

using HomeTitleBar = HomeTestFixture;

// Outside full screen y is half the free height, rounded: a height of 13 gives (24 - 13) / 2 =
// 5.5, so 6, and 15 gives 4.5, so 5. In full screen y is 5 whatever the height.
TEST_F(HomeTitleBar, ButtonsFromXFiveAndCentredOrAtFiveInFullScreen) {
    struct Case {
        bool fullScreen;
        int height;
        int y;
    };
    // Centred in 24: halves round away from zero.
    const Case cases[] = {{false, 12, 6}, {false, 13, 6}, {false, 15, 5}, {false, 16, 4},
                          {false, 24, 0}, {true, 12, 5},  {true, 16, 5}};
    for (const Case& c : cases)
        EXPECT_EQ(QXHomeWindowController::titleBarButtonY(c.fullScreen, c.height), c.y)
            << c.fullScreen << " " << c.height;

    openHome();
    QXBaseWindow* window = homeWindow->baseWindow();
    // Expects the three buttons in the order close, minimise, zoom. The first is at x = 5 and each
    // next one starts 2 after the end of the one before, so the x values follow the real widths.
    auto check = [&](int y) {
        int x = 5;
        for (QPushButton* b :
             {window->closeButton(), window->miniaturizeButton(), window->zoomButton()}) {
            EXPECT_EQ(b->pos(), QPoint(x, y));
            x += b->width() + 2;
        }
    };
    check(6);
    window->zoomButton()->click(); // full screen
    settle();
    ASSERT_TRUE(window->isFullScreen());
    check(5);
    // A resize reported after the change keeps the full-screen places.
    window->windowDidResize();
    check(5);
    window->zoomButton()->click();
    settle();
    ASSERT_FALSE(window->isFullScreen());
    check(6);
    // A wider window must stretch the title bar to 1200 while its height stays 24 and the buttons
    // keep their places on the left.
    window->resize(1200, 800);
    settle();
    check(6);
    EXPECT_EQ(window->titleBarView()->geometry(), QRect(0, 0, 1200, 24));
}

} // namespace
