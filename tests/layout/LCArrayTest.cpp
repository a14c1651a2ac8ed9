/*
 * Checks the helpers that apply constraints to a whole list of views, and the text that describes
 * constraints in logs. The distribution tests first read the constraints stored for each view,
 * then pin the other axis, run a layout pass on the window and compare whole frames, so both the
 * equations and the solved geometry are covered. The remaining tests cover the list versions of
 * make, update and remake, the common superview search, the description format, its name tables
 * and the message logged when constraints conflict.
 */
#include "LayoutFixture.h"

#include "layout/LCArray.h"
#include "layout/LCDebugAdditions.h"
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

using qx::ui::View;
using A = qx::ui::LayoutAttribute;

namespace {

// Three children of a 400x300 window.
struct Row3 {
    // Declared before the list because the constructor parents its widgets to f.window, which must
    // already exist.
    LayoutFixture f;
    // Plain pointers in left-to-right or top-to-bottom order. The window is their Qt parent and
    // deletes them, so nothing here frees them.
    std::vector<QWidget*> views;
    Row3() {
        for (int i = 0; i < 3; ++i)
            views.push_back(new QWidget(f.window.get()));
    }
};

// Fixes the other axis so the views are fully described.
void fixCrossAxis(const std::vector<QWidget*>& views, bool horizontal) {
    // The same block runs for each view in the list. Position 0 is taken relative to the superview
    // and 10 is an absolute size, so after this call each view has a known extent on the axis that
    // the distribution left open.
    LCArray::lc_makeConstraints(views, [&](LCConstraintMaker& make) {
        (horizontal ? make.top() : make.left())->equalTo(0);
        (horizontal ? make.height() : make.width())->equalTo(10);
    });
}

} // namespace

// Spacing views out needs at least two of them. An empty list and a single view must both leave
// the layout untouched, and neither call may throw or install a partial result.
TEST(LCArray, DistributingFewerThanTwoViewsAddsNothing) {
    LayoutFixture f;
    // The third list has two entries but one real view: nulls must not count towards the minimum
    // of two.
    for (std::vector<QWidget*> list : {std::vector<QWidget*>{}, std::vector<QWidget*>{f.a},
                                       std::vector<QWidget*>{nullptr, f.a}}) {
        LCArray::lc_distributeViewsAlongAxisWithFixedSpacing(list, LCAxisTypeHorizontal, 1, 2, 3);
        LCArray::lc_distributeViewsAlongAxisWithFixedItemLength(list, LCAxisTypeVertical, 1, 2, 3);
    }
    // Both places are looked at because a position relative to the superview would be held by the
    // window, while a fixed length would be held by the view itself.
    EXPECT_TRUE(View::constraints(f.window.get()).empty());
    EXPECT_TRUE(View::constraints(f.a).empty());
}

TEST(LCArray, EqualSpacingAlongBothAxes) {
    // The 7 is no named axis value. It stands for the rule that anything other than horizontal is
    // laid out vertically, so it must yield top, bottom and height.
    for (LCAxisType axis : {LCAxisTypeHorizontal, LCAxisType(7)}) {
        const bool horizontal = axis == LCAxisTypeHorizontal;
        SCOPED_TRACE(horizontal ? "horizontal" : "vertical");
        Row3 r;
        // The arguments are the spacing between neighbours (10), the lead margin (20) and the tail
        // margin (30). No length is given: it follows from the space left over.
        LCArray::lc_distributeViewsAlongAxisWithFixedSpacing(r.views, axis, 10, 20, 30);
        QWidget* S = r.f.window.get();
        const A lead = horizontal ? A::Left : A::Top, tail = horizontal ? A::Right : A::Bottom;
        const A length = horizontal ? A::Width : A::Height;
        // The constraints made: first lead = S.lead + 20; others length = previous length and
        // lead = previous tail + 10; the last also tail = S.tail - 30.
        auto first = LCView(r.views[0]).lc_installedConstraints();
        // A fatal check, since the next lines index into the list. The first view has no previous
        // neighbour, so it gets its lead margin and nothing else.
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0]->layoutConstraint()->firstAttribute(), lead);
        EXPECT_EQ(first[0]->layoutConstraint()->secondItem(), S);
        EXPECT_EQ(first[0]->layoutConstraint()->constant(), 20);
        for (int i = 1; i < 3; ++i) {
            auto made = LCView(r.views[i]).lc_installedConstraints();
            // The order inside the list matters to the checks below: length first, then the link
            // to the previous view, then the tail margin, which the last view alone receives.
            ASSERT_EQ(made.size(), i == 2 ? 3u : 2u);
            EXPECT_EQ(made[0]->layoutConstraint()->firstAttribute(), length);
            EXPECT_EQ(made[0]->layoutConstraint()->secondItem(), r.views[i - 1]);
            EXPECT_EQ(made[1]->layoutConstraint()->secondAttribute(), tail);
            EXPECT_EQ(made[1]->layoutConstraint()->constant(), 10);
            if (i == 2) {
                EXPECT_EQ(made[2]->layoutConstraint()->firstAttribute(), tail);
                // The tail margin is negated because the view's tail must stop 30 short of the
                // superview's tail, not go 30 beyond it.
                EXPECT_EQ(made[2]->layoutConstraint()->constant(), -30);
            }
        }
        // Must come after the counts above are checked, because it installs two more constraints
        // on each view.
        fixCrossAxis(r.views, horizontal);
        r.f.layout();
        // 400 wide: (400 - 20 - 30 - 2*10) / 3 = 110; 300 high: (300 - 70) / 3 = 76.67.
        if (horizontal) {
            EXPECT_EQ(r.views[0]->geometry(), QRect(20, 0, 110, 10));
            EXPECT_EQ(r.views[1]->geometry(), QRect(140, 0, 110, 10));
            EXPECT_EQ(r.views[2]->geometry(), QRect(260, 0, 110, 10));
        } else {
            // Edges are rounded, not lengths, which is why the middle view is one pixel shorter.
            // The unrounded edges are 20 to 96.67, 106.67 to 183.33 and 193.33 to 270; they round
            // to 20 to 97, 107 to 183 and 193 to 270, giving 77, 76 and 77.
            EXPECT_EQ(r.views[0]->geometry(), QRect(0, 20, 10, 77));
            EXPECT_EQ(r.views[1]->geometry(), QRect(0, 107, 10, 76));
            EXPECT_EQ(r.views[2]->geometry(), QRect(0, 193, 10, 77));
        }
    }
}

TEST(LCArray, EqualLengthAlongBothAxes) {
    for (LCAxisType axis : {LCAxisTypeVertical, LCAxisTypeHorizontal}) {
        const bool horizontal = axis == LCAxisTypeHorizontal;
        SCOPED_TRACE(horizontal ? "horizontal" : "vertical");
        Row3 r;
        // Here the length is fixed at 40, with margins 10 and 20, and the gaps are what gets
        // computed.
        LCArray::lc_distributeViewsAlongAxisWithFixedItemLength(r.views, axis, 40, 10, 20);
        // The middle view: tail = S.tail x 0.5 + (L + l) x 0.5 - 0.5 x t.
        auto middle = LCView(r.views[1]).lc_installedConstraints();
        ASSERT_EQ(middle.size(), 2u);
        auto p = middle[1]->layoutConstraint();
        EXPECT_EQ(p->firstAttribute(), horizontal ? A::Right : A::Bottom);
        EXPECT_EQ(p->secondItem(), r.f.window.get());
        EXPECT_EQ(p->multiplier(), 0.5);
        // Worked out: (40 + 10) x 0.5 = 25, less 0.5 x 20 = 10, leaves 15. With a 400 wide window
        // the middle view's tail is at 200 + 15 = 215.
        EXPECT_EQ(p->constant(), (40 + 10) * 0.5 - 0.5 * 20);
        EXPECT_EQ(middle[0]->layoutConstraint()->constant(), 40);
        fixCrossAxis(r.views, horizontal);
        r.f.layout();
        const int extent = horizontal ? 400 : 300;
        // Gives 175 for 400 and 125 for 300. Both gaps then agree: horizontally 50 to 175 and 215
        // to 340 are each 125, vertically 50 to 125 and 165 to 240 are each 75.
        const int mid = int(extent * 0.5 + 15 - 40); // the middle view's lead edge
        const QRect expected[] = {horizontal ? QRect(10, 0, 40, 10) : QRect(0, 10, 10, 40),
                                  horizontal ? QRect(mid, 0, 40, 10) : QRect(0, mid, 10, 40),
                                  horizontal ? QRect(extent - 20 - 40, 0, 40, 10)
                                             : QRect(0, extent - 20 - 40, 10, 40)};
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(r.views[size_t(i)]->geometry(), expected[i]) << i;
    }
}

// The tail multiplier must act on the superview's own extent, not on its edge measured in the
// window. The box starts 100 from the window's left so that the two readings differ.
TEST(LCArray, EqualLengthInsideAnOffsetSuperviewScalesFromItsOrigin) {
    LayoutFixture f;
    LCView(f.box).lc_makeConstraints([&](LCConstraintMaker& make) {
        make.edges()->equalTo(f.window.get())->insets({50, 100, 50, 100});
    });
    std::vector<QWidget*> views;
    for (int i = 0; i < 3; ++i)
        views.push_back(new QWidget(f.box));
    // With no margins the middle tail is 200 x 0.5 + 20 x 0.5 = 110 in the box, so its left is 90.
    // Scaling the box's right edge in window terms, 300, would put the left at 40 instead.
    LCArray::lc_distributeViewsAlongAxisWithFixedItemLength(views, LCAxisTypeHorizontal, 20, 0, 0);
    fixCrossAxis(views, true);
    f.layout();
    // box is 200 wide: the middle view ends at its middle.
    EXPECT_EQ(views[1]->geometry(), QRect(90, 0, 20, 10));
    // The last view ends flush with the box: 200 - 20 = 180.
    EXPECT_EQ(views[2]->geometry(), QRect(180, 0, 20, 10));
}

TEST(LCArray, MakeOverEveryViewAndCommonSuperview) {
    LayoutFixture f;
    // The null entry is skipped, and results are joined view by view: a's width and height, then
    // b's. That makes four in all, with index 2 being b's width.
    auto made = LCArray::lc_makeConstraints({f.a, nullptr, f.b}, [](LCConstraintMaker& make) {
        make.width()->equalTo(5);
        make.height()->equalTo(6);
    });
    ASSERT_EQ(made.size(), 4u);
    EXPECT_EQ(LayoutFixture::platform(made[2])->firstItem(), f.b);
    // Updating finds the existing widths and changes their constants, so one constraint per view
    // comes back while a still holds two.
    auto updated = LCArray::lc_updateConstraints(
        {f.a, f.b}, [](LCConstraintMaker& make) { make.width()->equalTo(9); });
    EXPECT_EQ(updated.size(), 2u);
    EXPECT_EQ(View::constraints(f.a).size(), 2u);
    // Remaking drops what was made for a before running the block, so its width and height are
    // replaced by a single width.
    auto remade = LCArray::lc_remakeConstraints(
        {f.a}, [](LCConstraintMaker& make) { make.width()->equalTo(1); });
    EXPECT_EQ(View::constraints(f.a).size(), 1u);

    // With no real view to start from, the result is null rather than a failure.
    EXPECT_EQ(LCArray::lc_commonSuperviewOfViews({}), nullptr);
    EXPECT_EQ(LCArray::lc_commonSuperviewOfViews({nullptr}), nullptr);
    EXPECT_EQ(LCArray::lc_commonSuperviewOfViews({f.b}), f.b);
    // A view counts as its own superview here: b lies inside box, so box itself is the answer, and
    // a single view is answered with itself.
    EXPECT_EQ(LCArray::lc_commonSuperviewOfViews({f.b, f.box}), f.box);
    EXPECT_EQ(LCArray::lc_commonSuperviewOfViews({f.b, nullptr, f.a}), f.window.get());
}

TEST(LCDebugAdditions, DescriptionsNameKeysAttributesRelationsAndPriorities) {
    LayoutFixture f;
    // Once a view has a key, descriptions show the key after the class name in place of the
    // address.
    LCView(f.a).setLc_key(std::string("V"));
    auto made = LCView(f.a).lc_makeConstraints([&](LCConstraintMaker& make) {
        make.left()->equalTo(f.window.get())->offset(8)->key(std::string("K"));
        // A priority with a name is printed by that name, while 600 on the next line has none and
        // is printed as a number.
        make.width()->equalTo(f.box)->multipliedBy(0.5)->offset(-3)->priority(510);
        make.height()->equalTo(0)->priority(600);
        make.top()->greaterThanOrEqualTo(f.b);
        make.bottom()->lessThanOrEqualTo(f.window.get())->priorityLow();
    });
    const std::string windowAddress = LCDebugAdditions::descriptionForObject(f.window.get());
    // An unkeyed object is its class name, a colon and its hexadecimal address, so the expected
    // texts below have to be built at run time.
    ASSERT_EQ(windowAddress.rfind("QWidget:0x", 0), 0u);
    auto text = [&](size_t i) { return LayoutFixture::platform(made[i])->description(); };
    // The required priority and a multiplier of 1 are left out of the text; the offset is printed
    // with its sign set apart by spaces.
    EXPECT_EQ(text(0), "<LCLayoutConstraint:K QWidget:V.left == " + windowAddress + ".left + 8>");
    EXPECT_EQ(text(1),
              "<" + LCDebugAdditions::descriptionForObject(LayoutFixture::platform(made[1]).get()) +
                  " QWidget:V.width == " + LCDebugAdditions::descriptionForObject(f.box) +
                  ".width * 0.5 - 3 ^drag can resize window>");
    EXPECT_NE(text(2).find(".height == 0 ^600>"), std::string::npos) << text(2);
    EXPECT_NE(text(3).find(".top >= "), std::string::npos);
    EXPECT_EQ(text(3).substr(text(3).size() - 5), ".top>"); // second attribute, constant 0
    EXPECT_NE(text(4).find(".bottom <= "), std::string::npos);
    EXPECT_EQ(text(4).substr(text(4).size() - 6), " ^low>");
    // Plain platform constraints get the same description, unkeyed by address.
    auto plain = qx::ui::LayoutConstraint::constraintWithItem(
        f.b, A::Width, qx::ui::LayoutRelation::Equal, nullptr, A::NotAnAttribute, 1, 0);
    // A zero constant is printed here because there is no second item: without it the right side
    // would be blank. When a second item exists, a zero constant is dropped.
    EXPECT_EQ(plain->description(), "<" + LCDebugAdditions::descriptionForObject(plain.get()) +
                                        " " + LCDebugAdditions::descriptionForObject(f.b) +
                                        ".width == 0>");
    EXPECT_EQ(LCDebugAdditions::descriptionForObject(plain.get()).rfind("LayoutConstraint:0x", 0),
              0u);
}

TEST(LCDebugAdditions, TablesHoldTheirNames) {
    // Looking up with at() throws when a key is absent, so a missing entry fails the test as well
    // as a wrong name. The float keys must match exactly.
    EXPECT_EQ(LCDebugAdditions::layoutRelationDescriptionsByValue().at(-1), "<=");
    EXPECT_EQ(LCDebugAdditions::layoutAttributeDescriptionsByValue().at(11), "baseline");
    EXPECT_EQ(LCDebugAdditions::layoutAttributeDescriptionsByValue().size(), 11u);
    const auto& p = LCDebugAdditions::layoutPriorityDescriptionsByValue();
    EXPECT_EQ(p.at(490.0f), "drag cannot resize window");
    EXPECT_EQ(p.at(50.0f), "fitting size");
    EXPECT_EQ(p.at(1000.0f), "required");
    EXPECT_EQ(p.size(), 8u);
}

TEST(LCDebugAdditions, ConflictsAreLoggedWithTheCompactDescriptions) {
    LayoutFixture f;
    std::vector<std::string> lines;
    // The sink writes into a local vector through a reference, so it must not outlive this test.
    // The earlier sink is kept to be put back.
    auto previous = qx::Log::setSink([&](const std::string& l) { lines.push_back(l); });
    LCView(f.a).setLc_key(std::string("a"));
    LCView(f.a).lc_makeConstraints([&](LCConstraintMaker& make) {
        // Position and height are consistent. The clash is between the two required widths, 30 and
        // 60, which cannot both hold.
        make.left()->top()->equalTo(f.window.get());
        make.width()->equalTo(30)->key(std::string("narrow"));
        make.width()->equalTo(60)->key(std::string("wide"));
        make.height()->equalTo(10);
    });
    f.layout();
    // Restored before the first fatal check: an early return from there would otherwise leave a
    // sink that refers to a destroyed vector.
    qx::Log::setSink(previous);
    ASSERT_FALSE(lines.empty());
    const std::string& text = lines.back();
    EXPECT_NE(text.find("<LCLayoutConstraint:narrow QWidget:a.width == 30>"), std::string::npos)
        << text;
    // The constraint added later is the one given up, so the width stays at 30.
    EXPECT_NE(text.find("breaking constraint\n    <LCLayoutConstraint:wide QWidget:a.width == 60>"),
              std::string::npos)
        << text;
    EXPECT_EQ(f.a->geometry(), QRect(0, 0, 30, 10)); // the first holds, the second is broken
}
