/*
 * Drives a pager widget through its public calls and reads back the row of squares, the page
 * count, the selected page and the label. The parameterised test starts each case from a fresh
 * view and makes at most one click. The plain tests run sequences, where the squares and selection
 * left by one call are the starting point of the next.
 */
#include "widgets/QXPageNumberView.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The first three fields go to pageNumberCount() and the last four are what the view must then
// show. Pages round up, so 41 records at 20 a page give 3, and 0 records still give 1.
struct PagerCase {
    std::int64_t count, limit, page;
    std::int64_t choose; // square index to click afterwards, -1 for none
    const char* squares;
    std::int64_t pages, selected;
    const char* label;
};

class PagerTest : public testing::TestWithParam<PagerCase> {};

TEST_P(PagerTest, SquaresLabelAndSelection) {
    const auto& c = GetParam();
    QXPageNumberView view;
    ASSERT_TRUE(view.pageNumberCount(c.count, c.limit, c.page));
    if (c.choose >= 0) QTest::mouseClick(view.squares().at(std::size_t(c.choose)), Qt::LeftButton);
    EXPECT_EQ(view.squareTexts().join(' ').toStdString(), c.squares);
    EXPECT_EQ(view.pageCount(), c.pages);
    EXPECT_EQ(view.selectPage(), c.selected);
    EXPECT_EQ(view.numLab()->text().toStdString(), c.label);
    // The width limit is 40 per item less a single 10, so a numberItem() of 3 allows 110.
    EXPECT_EQ(view.pageView()->maximumWidth(), int(40 * view.numberItem() - 10));
    QStringList checked; // the squares drawn as selected
    for (auto* square : view.squares())
        if (square->isChecked()) checked << square->text();
    // Comparing the whole list fails on a second checked square as well as on a missing one.
    EXPECT_EQ(checked, QStringList{QString::number(c.selected)});
}

// Cases are named by index because gtest allows only letters, digits and underscores in names;
// inserting a case renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, PagerTest,
    testing::Values(PagerCase{0, 20, 1, -1, "1", 1, 1, "共1页  0条"},
                    PagerCase{41, 20, 1, -1, "1 2 3", 3, 1, "共3页  41条"},
                    PagerCase{400, 20, 1, -1, "1 2 3 4 ... 20", 20, 1, "共20页  400条"},
                    PagerCase{400, 20, 1, 3, "1 ... 3 4 5 ... 20", 20, 4, "共20页  400条"},
                    PagerCase{100, 20, 1, -1, "1 2 3 4 5", 5, 1, "共5页  100条"},
                    // A page beyond the count raises the count to that page.
                    PagerCase{10, 20, 4, -1, "1 2 3 4", 4, 4, "共4页  10条"},
                    // "..." changes nothing.
                    PagerCase{400, 20, 1, 4, "1 2 3 4 ... 20", 20, 1, "共20页  400条"}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(QXPageNumberViewTest, ChoosingNearTheEndShowsTheLastSix) {
    QXPageNumberView view;
    view.pageNumberCount(400, 20, 17);
    EXPECT_EQ(view.squareTexts().join(' '), "1 ... 16 17 ... 20");
    // Each selection can rebuild the row, so the index is looked up afresh by text: "17" is at 3
    // here, "18" at 4 next.
    view.selectItem(view.squareTexts().indexOf("17"));
    EXPECT_EQ(view.squareTexts().join(' '), "1 ... 16 17 18 ... 20");
    view.selectItem(view.squareTexts().indexOf("18"));
    EXPECT_EQ(view.selectPage(), 18);
    EXPECT_EQ(view.squareTexts().join(' '), "1 ... 17 18 19 20");
}

TEST(QXPageNumberViewTest, ZeroRecordsDisableBothButtonsAndColourTheOnlySquare) {
    QXPageNumberView view;
    view.pageNumberCount(0, 20, 1);
    EXPECT_FALSE(view.previousBtn()->isEnabled());
    EXPECT_FALSE(view.nextBtn()->isEnabled());
    EXPECT_TRUE(view.squares().at(0)->isChecked()); // drawn in the theme colour
}

TEST(QXPageNumberViewTest, ButtonsAndBlock) {
    QXPageNumberView view;
    std::vector<std::int64_t> calls;
    // Set before pageNumberCount(), yet the expected calls begin with the previous button's 1, so
    // setting the count must not report a page.
    view.setPageNumberBlock([&](std::int64_t p) { calls.push_back(p); });
    view.pageNumberCount(41, 20, 1);
    view.previousBtnEvent(); // stays at 1 and still reports it
    EXPECT_EQ(view.selectPage(), 1);
    view.nextBtnEvent();
    EXPECT_TRUE(view.previousBtn()->isEnabled());
    EXPECT_TRUE(view.nextBtn()->isEnabled());
    view.nextBtnEvent();
    view.nextBtnEvent(); // at the last page
    EXPECT_FALSE(view.nextBtn()->isEnabled());
    EXPECT_EQ(calls, (std::vector<std::int64_t>{1, 2, 3, 3}));
    view.selectItem(1); // the "2" square; a "..." square would call nothing
    EXPECT_EQ(calls.back(), 2);
}

TEST(QXPageNumberViewTest, BadPageSizeIsRefusedAndChangesNothing) {
    QXPageNumberView view;
    // Starts on page 2 of 3, so a refused call that still applied its page 1 would show.
    view.pageNumberCount(41, 20, 2);
    EXPECT_FALSE(view.pageNumberCount(41, 0, 1));
    EXPECT_FALSE(view.pageNumberCount(-1, 20, 1));
    EXPECT_EQ(view.pageCount(), 3);
    EXPECT_EQ(view.selectPage(), 2);
}

} // namespace
