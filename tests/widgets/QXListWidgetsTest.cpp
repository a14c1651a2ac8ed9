/*
 * Exercises four pieces of widget code: a scroll view with a floating scroller, a pop-up menu, a
 * theme picker, and the factories that build animation values. Events are sent straight to the
 * widgets, and where the outcome depends on time or on deferred work, the test moves on with
 * advance() or settle() before it looks again. Deferred removal is observed through QPointer,
 * which turns null once the widget is destroyed. The theme tests share one configuration object,
 * so their fixture swaps its theme list in and puts the old one back.
 */
#include "model/QXProjectConfigTools.h"
#include "platform/ui/Layer.h"
#include "platform/ui/layout/View.h"
#include "widgets/QXAnimation.h"
#include "widgets/QXNoteThemeView.h"
#include "widgets/QXPopMenuView.h"
#include "widgets/QXScrollView.h"
#include "widgets/QXScroller.h"

#include "WidgetTestSupport.h"

#include <QHeaderView>
#include <QListWidget>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <numbers>

using namespace std::chrono_literals;

namespace {

class ScrollerTest : public ClockTest {};

// The view comes back already shown at 300 x 200. Content at least 2000 high leaves ample room for
// the scroll positions used by the callers, 50 to 300; with short content the bar would clamp
// those values and the comparisons would fail.
std::unique_ptr<QXScrollView> tallScrollView() {
    auto view = std::make_unique<QXScrollView>();
    auto* content = new QWidget;
    content->setMinimumHeight(2000);
    view->setWidget(content);
    view->resize(300, 200);
    view->show();
    return view;
}

TEST_F(ScrollerTest, ShowsWhileScrollingAndFadesAfterwards) {
    auto view = tallScrollView();
    QXScroller* scroller = view->scroller();
    EXPECT_EQ(qx::ui::Layer::opacity(scroller), 0.0);
    EXPECT_EQ(scroller->geometry(), QRect(300 - QXScroller::kWidth, 0, QXScroller::kWidth, 200));
    // Kept for the last check: neither showing nor fading the scroller may change the width given
    // to the content.
    const int contentWidth = view->widget()->width();
    EXPECT_EQ(contentWidth, 300); // the whole width: the scroller floats over it

    view->verticalScrollBar()->setValue(100);
    EXPECT_EQ(scroller->value(), 100);
    // No time has passed since the scroll step, so the scroller must appear at once and not fade
    // in.
    EXPECT_EQ(qx::ui::Layer::opacity(scroller), 1.0);
    advance(1000ms);
    view->verticalScrollBar()->setValue(200); // continuous scrolling keeps it shown
    // Now 2 s after the first step but only 1 s after the second. Had the second step not
    // restarted the wait, the fade would already be under way here.
    advance(1000ms);
    EXPECT_EQ(qx::ui::Layer::opacity(scroller), 1.0);
    advance(600ms); // 1.6 s after the last step: fading over 0.3 s
    // In total 1000 + 600 + 300 = 1900 ms have passed since the step to 200, by which time the
    // fade must have finished.
    advance(300ms);
    EXPECT_EQ(qx::ui::Layer::opacity(scroller), 0.0);
    EXPECT_EQ(view->widget()->width(), contentWidth);
}

TEST_F(ScrollerTest, DraggingTheScrollerScrollsTheContent) {
    auto view = tallScrollView();
    // Setting the value stands in for a drag and checks the link from scroller to scroll bar; the
    // previous test covers the opposite direction.
    view->scroller()->setValue(300);
    EXPECT_EQ(view->verticalScrollBar()->value(), 300);
}

TEST_F(ScrollerTest, HoverCancelsTheFadeAndLeavingFadesAtOnce) {
    auto view = tallScrollView();
    QXScroller* scroller = view->scroller();
    view->verticalScrollBar()->setValue(50);
    // The three points are the local, scene and global positions. sendEvent delivers the event
    // before it returns, so the hover does not depend on where the real cursor is.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(scroller, &enter);
    // Well beyond the 1.6 s after which an untouched scroller is fading, so full opacity here
    // means that the hover stopped the countdown.
    advance(3000ms);
    EXPECT_EQ(qx::ui::Layer::opacity(scroller), 1.0);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(scroller, &leave);
    // 400 ms is shorter than the wait after scrolling, which lasts more than 1 s, so reaching 0
    // this soon proves that leaving skips that wait.
    advance(400ms);
    EXPECT_EQ(qx::ui::Layer::opacity(scroller), 0.0);
}

TEST_F(ScrollerTest, TableHeaderKeepsItsHeightFree) {
    QXScrollView codeMade;
    EXPECT_EQ(codeMade.headerOffset(), 0);

    QXScrollView view;
    auto* table = new QTableView;
    // The table is the parent of the model, so the model is deleted along with it.
    auto* model = new QStandardItemModel(3, 2, table);
    table->setModel(model);
    view.setWidget(table);
    view.resize(300, 200);
    view.show();
    // The header height depends on style and font, so the test asks only for a positive number and
    // derives the rest from it. With a header of 24, the scroller would start at y 24 and be 200 -
    // 24 = 176 high.
    int header = view.tableHeaderOffsetFromSuperview();
    EXPECT_GT(header, 0);
    view.setHeaderOffset(header);
    EXPECT_EQ(view.scroller()->geometry().top(), header);
    EXPECT_EQ(view.scroller()->geometry().height(), 200 - header);
}

class PopMenuTest : public ClockTest {};

// Each row adds 30 up to ten rows: 4 rows give 120 and 10 give 300, while 11 would need 330 but
// stay at 300.
TEST_F(PopMenuTest, ListHeights) {
    EXPECT_EQ(QXPopMenuView::listHeight(0), 0);
    EXPECT_EQ(QXPopMenuView::listHeight(4), 120);
    EXPECT_EQ(QXPopMenuView::listHeight(10), 300);
    EXPECT_EQ(QXPopMenuView::listHeight(11), 300);
}

TEST_F(PopMenuTest, ARowCallsTheBlockOnceAndRemovesTheOverlay) {
    QWidget host;
    host.resize(400, 300);
    host.show();
    QStringList answers;
    // The height of 0 in the rectangle is not what the panel ends up with: position and width are
    // taken over, and the height follows from the rows, here 4 x 30 = 120.
    QPointer<QXPopMenuView> menu = new QXPopMenuView(
        QRect(20, 40, 160, 0), {"全部", "未失效", "已失效", "便签已删除"},
        [&](const QString& text) { answers << text; }, &host);
    menu->show();
    // Geometry is read only after a layout pass, since panel and list get their final frames
    // there.
    qx::ui::View::layoutSubtreeIfNeeded(menu);
    EXPECT_EQ(menu->geometry(), host.rect());
    EXPECT_EQ(menu->panel()->geometry(), QRect(20, 40, 160, 120));
    // The list sits 1 pixel inside the panel on every side: 160 - 2 = 158 wide and 120 - 2 = 118
    // high.
    EXPECT_EQ(menu->tableView()->geometry(), QRect(1, 1, 158, 118));
    QListWidget* list = menu->tableView();
    QRect row = list->visualItemRect(list->item(2));
    // An item view takes mouse input on its viewport, and visualItemRect uses viewport
    // coordinates, so the click must go there and not to the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseClick(menu, Qt::LeftButton, {}, QPoint(350, 250)); // already answered
    EXPECT_EQ(answers, QStringList{"已失效"});
    // The menu is still there for the second click above; its deletion is carried out only here.
    settle();
    EXPECT_FALSE(menu);
}

TEST_F(PopMenuTest, AClickOutsideAnswersCancelAndAnEmptyListWorks) {
    QWidget host;
    host.resize(400, 300);
    host.show();
    QStringList answers;
    QPointer<QXPopMenuView> menu = new QXPopMenuView(
        QRect(20, 40, 160, 0), {}, [&](const QString& text) { answers << text; }, &host);
    menu->show();
    qx::ui::View::layoutSubtreeIfNeeded(menu);
    // No rows means a panel without height, yet the overlay itself must still take the click that
    // dismisses it.
    EXPECT_EQ(menu->panel()->height(), 0);
    QTest::mouseClick(menu, Qt::LeftButton, {}, QPoint(350, 250));
    menu->complete("全部"); // a row chosen in the same turn answers nothing more
    EXPECT_EQ(answers, QStringList{"取消"});
    settle();
    EXPECT_FALSE(menu);
}

// With an empty callback the answer has nowhere to go, but completing must neither call it nor
// skip the removal.
TEST_F(PopMenuTest, WithoutABlockTheOverlayStillGoes) {
    QWidget host;
    QPointer<QXPopMenuView> menu = new QXPopMenuView(QRect(0, 0, 100, 0), {"a"}, {}, &host);
    menu->complete("a");
    settle();
    EXPECT_FALSE(menu);
}

TEST_F(PopMenuTest, ElevenRowsScrollAndHoverColoursARow) {
    QWidget host;
    host.resize(400, 500);
    QStringList rows;
    for (int i = 0; i < 11; ++i)
        rows << QString::number(i);
    auto* menu = new QXPopMenuView(QRect(0, 0, 100, 0), rows, {}, &host);
    host.show();
    qx::ui::View::layoutSubtreeIfNeeded(menu);
    // Eleven rows would need 330, so the panel stops at 300 and the list must have something left
    // to scroll.
    EXPECT_EQ(menu->panel()->height(), 300);
    EXPECT_GT(menu->tableView()->verticalScrollBar()->maximum(), 0);
    menu->hoverRow(3);
    EXPECT_EQ(menu->tableView()->item(3)->foreground().color(), QColor("#6F85FF"));
    EXPECT_EQ(menu->tableView()->item(2)->foreground().color(), QColor("#333333"));
    // A row of -1 means that none is hovered, and the row coloured before returns to the normal
    // colour.
    menu->hoverRow(-1);
    EXPECT_EQ(menu->tableView()->item(3)->foreground().color(), QColor("#333333"));
}

// Installs six known themes in the shared configuration for the length of one test. The base class
// is set up first and torn down last, so the list is swapped within its lifetime.
class ThemeViewTest : public ClockTest {
protected:
    void SetUp() override {
        ClockTest::SetUp();
        auto config = QXProjectConfigTools::configTools();
        saved_ = config->themeArray;
        qx::Array themes;
        for (int i = 1; i <= 6; ++i) {
            qx::Dictionary entry;
            entry["theme"] = "theme" + std::to_string(i);
            // Only the second theme has a different background, which lets a test see that each
            // square uses the colour of its own entry.
            entry["color_bg"] = i == 2 ? "#FFF9E1" : "#FFFFFF";
            entry["color_border_sel"] = "#333333";
            themes.emplace_back(entry);
        }
        config->themeArray = themes;
    }
    void TearDown() override {
        QXProjectConfigTools::configTools()->themeArray = saved_;
        ClockTest::TearDown();
    }
    // Optional, so that a list that was unset before the test is put back as unset and not as
    // empty.
    std::optional<qx::Array> saved_;
};

TEST_F(ThemeViewTest, SquaresWrapAndTheCurrentOneIsMarked) {
    QXNoteThemeView view(QRect(0, 0, 150, 150), "theme2", {});
    const auto& buttons = view.buttons();
    ASSERT_EQ(buttons.size(), 6u);
    // Squares of 30 with gaps of 5 advance by 35. The fourth ends at 110 + 30 = 140; a fifth would
    // reach 175 in a view 150 wide, so it wraps to x 5, y 40.
    const QPoint expected[] = {{5, 5}, {40, 5}, {75, 5}, {110, 5}, {5, 40}, {40, 40}};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(buttons[i]->geometry(), QRect(expected[i], QSize(30, 30))) << i;
        EXPECT_EQ(buttons[i]->text(), i == 1 ? "当前" : "") << i;
        // The configuration holds upper-case hex digits but the style sheet has lower-case ones,
        // and contains() is case-sensitive by default.
        EXPECT_TRUE(buttons[i]->styleSheet().contains(i == 1 ? "#fff9e1" : "#ffffff"));
    }
}

TEST_F(ThemeViewTest, ChoosingCallsTheBlockAndMovesTheMark) {
    QStringList chosen;
    QXNoteThemeView view(QRect(0, 0, 150, 150), "theme1", [&](const QString& t) { chosen << t; });
    QTest::mouseClick(view.buttons()[2], Qt::LeftButton); // rebuilds the squares in its click
    EXPECT_EQ(view.theme(), "theme3");
    // The buttons are fetched anew after each click, because a pointer kept from before would
    // refer to a square that has been replaced.
    EXPECT_EQ(view.buttons()[2]->text(), "当前");
    EXPECT_EQ(view.buttons()[0]->text(), "");
    QTest::mouseClick(view.buttons()[2], Qt::LeftButton); // the current one again
    // Choosing the theme that is already current still reports it, hence two equal entries.
    EXPECT_EQ(chosen, (QStringList{"theme3", "theme3"}));
    settle();
}

TEST_F(ThemeViewTest, NoMatchAndEmptyList) {
    QXNoteThemeView view(QRect(0, 0, 150, 150), "nope", {});
    for (auto* b : view.buttons())
        EXPECT_EQ(b->text(), "");
    // The list must change before the second view is built, as that view takes its squares from
    // it. TearDown undoes the change.
    QXProjectConfigTools::configTools()->themeArray = qx::Array{};
    QXNoteThemeView empty(QRect(0, 0, 150, 150), "theme1", {});
    EXPECT_TRUE(empty.buttons().empty());
}

TEST(QXAnimationTest, KeyPathsAndValues) {
    auto shake = QXAnimation::shakeAnimation_RepeatTimes(2.5f);
    EXPECT_EQ(shake.kind, qx::ui::Animation::Kind::Keyframe);
    EXPECT_EQ(shake.keyPath, "transform.rotation");
    ASSERT_EQ(shake.values.size(), 9u);
    // Angles are in radians: the shake runs from -15 to 15 degrees, about -0.262 to 0.262.
    EXPECT_DOUBLE_EQ(shake.values[0].toDouble(), -15 * std::numbers::pi / 180);
    EXPECT_DOUBLE_EQ(shake.values[8].toDouble(), 15 * std::numbers::pi / 180);
    EXPECT_EQ(shake.repeatCount, 2.5f);

    auto opacity = QXAnimation::opacityAnimatioinDurTimes(0.8f);
    EXPECT_EQ(opacity.keyPath, "opacity");
    EXPECT_EQ(opacity.fromValue->toDouble(), 1.0);
    EXPECT_EQ(opacity.toValue->toDouble(), 0.2);
    // The duration passes through a float, and 0.8f widened to double is not equal to 0.8, so the
    // expected value is widened in the same way.
    EXPECT_EQ(opacity.duration, double(0.8f));
    EXPECT_EQ(opacity.repeatCount, 3);
    EXPECT_TRUE(opacity.autoreverses);

    auto scale = QXAnimation::scaleAnimation();
    EXPECT_EQ(scale.keyPath, "transform.scale");
    EXPECT_FALSE(scale.fromValue);
    EXPECT_EQ(scale.toValue->toDouble(), 1.2);
    // This is 0.3f written out as a double; a plain 0.3 would not compare equal.
    EXPECT_EQ(scale.duration, 0.30000001192092896);
    EXPECT_TRUE(scale.autoreverses);

    auto turn = QXAnimation::rotationAnimationY();
    EXPECT_EQ(turn.keyPath, "transform.rotation.y");
    // One full turn, 2 pi rounded to float.
    EXPECT_EQ(turn.toValue->toDouble(), double(6.2831855f));
    EXPECT_FALSE(turn.fromValue);
}

} // namespace
