// A list as the screens make it: a table of 1,000 rows in a QXScrollView. The wheel and the
// overlay scroller move the same list, the native bars never show, and the header offset follows
// a header shown, resized or hidden.
#include "widgets/QXListTable.h"
#include "platform/ui/Layer.h"
#include "widgets/QXScrollView.h"
#include "widgets/QXScroller.h"

#include "WidgetTestSupport.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QTreeView>
#include <QWheelEvent>

using namespace std::chrono_literals;

namespace {

// Must stay even: the expected scroll range below counts 500 rows of each height.
constexpr int kRows = 1000;

// Rows of two heights, asked through the model's size hint.
std::unique_ptr<QStandardItemModel> thousandRows() {
    auto model = std::make_unique<QStandardItemModel>(kRows, 1);
    for (int row = 0; row < kRows; ++row) {
        auto* item = new QStandardItem(QStringLiteral("便签 %1").arg(row));
        // Even rows are 40 high and odd ones 60, so a pair takes 100 pixels. A list that assumed
        // one height for all rows would miss the expected totals.
        item->setSizeHint(QSize(100, row % 2 ? 60 : 40));
        model->setItem(row, 0, item);
    }
    return model;
}

// Gives each test a shown 320 x 400 list over its own model, built through the same call the
// screens use. The base class supplies the clock, which is why its set-up runs first and its
// tear-down last.
class ListTableTest : public ClockTest {
protected:
    void SetUp() override {
        ClockTest::SetUp();
        model = thousandRows();
        view = std::make_unique<QXScrollView>();
        table = QXListTable::makeList(view.get(), model.get());
        view->resize(320, 400);
        view->show();
        settle();
    }
    void TearDown() override {
        // The view goes first, while the model its table reads from still exists. Both must be
        // gone before the base class takes down the clock.
        view.reset();
        model.reset();
        ClockTest::TearDown();
    }
    // One notch is 120 units of angle delta, and a negative delta scrolls towards the end, so
    // positive notches move down the list. The event goes to the viewport, which is where Qt
    // delivers a real wheel event.
    void wheel(int notches) {
        const QPointF at(100, 100);
        QWheelEvent event(at, table->viewport()->mapToGlobal(at), QPoint(),
                          QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(table->viewport(), &event);
        settle();
    }
    // Both pairs are checked, the table's own bars and the surrounding scroll view's, since either
    // could appear beside the overlay.
    void expectNativeBarsHidden() {
        EXPECT_FALSE(table->verticalScrollBar()->isVisible());
        EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
        EXPECT_FALSE(view->verticalScrollBar()->isVisible());
        EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
    }

    std::unique_ptr<QStandardItemModel> model;
    std::unique_ptr<QXScrollView> view;
    // Plain pointer, not deleted by the fixture; do not use it once the view is reset.
    QTableView* table = nullptr;
};

TEST_F(ListTableTest, TheConventionTransparentNoHeaderRowHeightsFromTheModelNoWidgets) {
    EXPECT_EQ(view->itemView(), table);
    EXPECT_EQ(table->geometry(), QRect(0, 0, 320, 400)) << "the table fills the scroll view";
    EXPECT_TRUE(table->horizontalHeader()->isHidden());
    EXPECT_TRUE(table->verticalHeader()->isHidden());
    EXPECT_FALSE(table->showGrid());
    EXPECT_FALSE(table->viewport()->autoFillBackground());
    EXPECT_EQ(table->rowHeight(0), 40);
    EXPECT_EQ(table->rowHeight(1), 60);
    EXPECT_EQ(table->rowHeight(kRows - 1), 60);
    EXPECT_EQ(table->columnWidth(0), 320) << "one column over the whole width";
    EXPECT_TRUE(table->viewport()->findChildren<QWidget*>().isEmpty()) << "no widget per row";
    EXPECT_EQ(view->headerOffset(), 0);
    EXPECT_EQ(view->scroller()->geometry(),
              QRect(320 - QXScroller::kWidth, 0, QXScroller::kWidth, 400));
    expectNativeBarsHidden();
}

TEST_F(ListTableTest, TheWheelScrollsTheListAndShowsTheOverlayScrollerWhichThenFades) {
    QXScroller* scroller = view->scroller();
    EXPECT_EQ(qx::ui::Layer::opacity(scroller), 0.0);
    EXPECT_EQ(scroller->maximum(), table->verticalScrollBar()->maximum());
    // The range is in pixels: 20,000 + 30,000 - 400 = 49,600. A range counted in rows, or
    // estimated from the rows already seen, would give another number.
    EXPECT_EQ(scroller->maximum(), 500 * 40 + 500 * 60 - 400) << "every row counted, by height";

    wheel(3);
    const int after = table->verticalScrollBar()->value();
    EXPECT_GT(after, 0);
    EXPECT_EQ(scroller->value(), after);
    EXPECT_EQ(qx::ui::Layer::opacity(scroller), 1.0);
    expectNativeBarsHidden();

    // 4,000 notches in all. The range of 49,600 needs only 12.4 pixels from each, so the list
    // reaches its end without this test knowing the step size.
    for (int i = 0; i < 400; ++i)
        wheel(10);
    EXPECT_EQ(table->verticalScrollBar()->value(), table->verticalScrollBar()->maximum());
    // 399 is the last pixel line of the 400 high viewport. rowAt answers -1 where there is no row,
    // so empty space under the list would fail here.
    EXPECT_EQ(table->rowAt(400 - 1), kRows - 1) << "the last row is in view at the end";
    expectNativeBarsHidden();
    // The clock moves 1.9 seconds in two steps, so that what the first step sets going can run on
    // during the second.
    advance(1600ms);
    advance(300ms);
    EXPECT_EQ(qx::ui::Layer::opacity(scroller), 0.0);
}

TEST_F(ListTableTest, DraggingTheOverlayKnobScrollsTheListAndAPressBesideItPages) {
    QXScroller* scroller = view->scroller();
    // The knob is where it is drawn: at the top of the track for the first row.
    const QPoint knob(QXScroller::kWidth / 2, 10);
    QMouseEvent press(QEvent::MouseButtonPress, knob, scroller->mapToGlobal(knob), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(scroller, &press);
    // 50 pixels past the end of the strip: the drag overshoots on purpose, and the value has to
    // stop at the maximum.
    const QPoint bottom(QXScroller::kWidth / 2, scroller->height() + 50);
    QMouseEvent move(QEvent::MouseMove, bottom, scroller->mapToGlobal(bottom), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(scroller, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, bottom, scroller->mapToGlobal(bottom),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(scroller, &release);
    settle();
    EXPECT_EQ(table->verticalScrollBar()->value(), table->verticalScrollBar()->maximum());
    EXPECT_EQ(table->rowAt(399), kRows - 1);

    // A press above the knob goes back one page.
    const int before = table->verticalScrollBar()->value();
    // After the drag the knob is at the bottom, so a point 5 pixels from the top is now on the
    // free track, although the first press at 10 hit the knob.
    const QPoint above(QXScroller::kWidth / 2, 5);
    QMouseEvent pageUp(QEvent::MouseButtonPress, above, scroller->mapToGlobal(above),
                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(scroller, &pageUp);
    QMouseEvent pageUpRelease(QEvent::MouseButtonRelease, above, scroller->mapToGlobal(above),
                              Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(scroller, &pageUpRelease);
    EXPECT_EQ(table->verticalScrollBar()->value(), before - table->verticalScrollBar()->pageStep());
    expectNativeBarsHidden();
}

// The scroller is a thin strip beside dividers and window edges: a press beside its knob that
// becomes a drag (meant for the divider or the edge) leaves the list where it was; a click there
// still pages.
TEST_F(ListTableTest, ADragStartingBesideTheKnobMovesNothingAClickPages) {
    QXScroller* scroller = view->scroller();
    // In a Qt mouse event the button is the one that caused it and the held buttons are the state
    // after it. So a move passes NoButton with the left one held, and a release passes the left
    // button with none held.
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, at, scroller->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(scroller, &event);
    };
    // The list is at its start and the knob at the top, so a point 8 pixels above the lower end is
    // beside the knob.
    const QPoint below(QXScroller::kWidth - 2, scroller->height() - 8);
    // The drags leave sideways, run past the lower end (392 + 30 = 422 on a strip of 400) and take
    // a short diagonal. The last shows that a few pixels are enough to make it a drag.
    for (const QPoint away : {QPoint(40, 0), QPoint(0, 30), QPoint(-6, 6)}) {
        SCOPED_TRACE(away.x() * 100 + away.y());
        send(QEvent::MouseButtonPress, below, Qt::LeftButton, Qt::LeftButton);
        // The halfway move makes the pointer travel in steps, so the list must stay still during
        // the drag too.
        send(QEvent::MouseMove, below + away / 2, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseMove, below + away, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, below + away, Qt::LeftButton, Qt::NoButton);
        settle();
        EXPECT_EQ(table->verticalScrollBar()->value(), 0);
        EXPECT_EQ(table->rowAt(0), 0);
    }
    send(QEvent::MouseButtonPress, below, Qt::LeftButton, Qt::LeftButton);
    // A shift of one pixel still counts as a click. The value is 0 after the drags above, so
    // exactly one page step is expected.
    send(QEvent::MouseMove, below + QPoint(1, 0), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, below + QPoint(1, 0), Qt::LeftButton, Qt::NoButton);
    settle();
    EXPECT_EQ(table->verticalScrollBar()->value(), table->verticalScrollBar()->pageStep());
}

TEST_F(ListTableTest, AShrinkingListKeepsScrollerAndListTogether) {
    wheel(50);
    // The ten rows left are 5 * 40 + 5 * 60 = 500 high, which leaves a range of 100 in the 400
    // high view. The earlier offset no longer fits, so list and scroller must both be pulled back
    // to the same value.
    model->removeRows(10, kRows - 10);
    settle();
    EXPECT_EQ(view->scroller()->maximum(), table->verticalScrollBar()->maximum());
    EXPECT_EQ(view->scroller()->value(), table->verticalScrollBar()->value());
    model->removeRows(0, 10);
    settle();
    // With no rows left the range is empty, yet the scroller stays bound to the table's bar, ready
    // for rows to come back.
    EXPECT_EQ(view->scroller()->maximum(), 0);
    EXPECT_TRUE(view->scroller()->source() == table->verticalScrollBar());
}

TEST_F(ListTableTest, TheHeaderOffsetFollowsTheHeaderLive) {
    auto* header = table->horizontalHeader();
    header->show();
    settle();
    const int height = header->height();
    ASSERT_GT(height, 0);
    EXPECT_EQ(view->headerOffset(), height);
    EXPECT_EQ(view->scroller()->geometry().top(), height);
    EXPECT_EQ(view->scroller()->geometry().height(), 400 - height);

    // Changes only the height of a header already in view, so the offset has to follow a resize
    // and not just show and hide.
    header->setFixedHeight(height + 12);
    settle();
    EXPECT_EQ(view->headerOffset(), height + 12);
    EXPECT_EQ(view->scroller()->geometry().top(), height + 12);

    header->hide();
    settle();
    EXPECT_EQ(view->headerOffset(), 0);
    EXPECT_EQ(view->scroller()->geometry().top(), 0);
}

TEST_F(ListTableTest, ATreeAndAPlainWidgetAreHostedToo) {
    QXScrollView trees;
    auto* tree = new QTreeView;
    // The model belongs to the fixture and outlives this local scroll view, which ends with the
    // test body.
    tree->setModel(model.get());
    trees.setWidget(tree);
    trees.resize(300, 200);
    trees.show();
    settle();
    EXPECT_EQ(trees.scroller()->source(), tree->verticalScrollBar());
    // A tree shows its header by default, so unlike the table it starts with an offset.
    EXPECT_EQ(trees.headerOffset(), tree->header()->height());
    EXPECT_FALSE(tree->verticalScrollBar()->isVisible());

    // Back to a plain widget: the scroll view scrolls it itself again.
    auto* plain = new QWidget;
    // 900 in a view 200 high leaves ample range, so the value of 100 set below is not cut off.
    plain->setMinimumHeight(900);
    trees.setWidget(plain);
    settle();
    EXPECT_EQ(trees.itemView(), nullptr);
    EXPECT_EQ(trees.scroller()->source(), trees.verticalScrollBar());
    EXPECT_EQ(trees.headerOffset(), 0);
    // Here the scroller leads and the bar follows, the reverse of the wheel test.
    trees.scroller()->setValue(100);
    EXPECT_EQ(trees.verticalScrollBar()->value(), 100);
}

} // namespace
