/*
 * Runs one table of constraint chains through a single loop. Each row describes view a, states the
 * fields of the first platform constraint that should result and gives a's final frame. The loop
 * builds a fresh window for each row, places box and b first so that rows can refer to them,
 * applies the row's chains to a, checks the constraint and then runs the layout. A failing row
 * thus shows whether the equation or the solved geometry is off.
 */
#include "LayoutFixture.h"

#include "layout/LCCompositeConstraint.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using A = qx::ui::LayoutAttribute;

// The builder's edge cases in one table: the first constraint each chain makes (items,
// attributes, multiplier, constant, receiving view) and view a's frame after a layout pass in
// the 400x300 window (box pinned to the window's top-left quarter with insets 10; b in box).
TEST(LCEdgeCases, ConstraintsMadeAndGeometryAfterLayout) {
    // Rows cannot name real widgets, because those are created per row in the loop. The order must
    // match the array that turns these names into widgets.
    enum Who { None, Window, Box, B };
    struct Case {
        std::string name;
        // The first chain written here is the one whose constraint is checked, so its place
        // matters. The others just complete the frame.
        std::function<void(LCConstraintMaker&, LayoutFixture&)> describe;
        A firstAttribute;
        Who second;
        A secondAttribute;
        double multiplier, constant;
        Who installedOn; // None: on a itself
        QRect frame;
    };
    // In all rows the box spans 10 to 200 across and 10 to 150 down, and b sits at 12,12 in window
    // coordinates with size 10 x 10. The expected frames follow from these numbers.
    const std::vector<Case> cases = {
        {"width equal to a number: a constant on the view itself",
         [](LCConstraintMaker& m, LayoutFixture& f) {
             m.width()->equalTo(100);
             m.left()->top()->equalTo(0);
             m.height()->equalTo(5);
         },
         A::Width, None, A::NotAnAttribute, 1, 100, None, QRect(0, 0, 100, 5)},
        {"left equal to a number: relative to the superview, installed there",
         [](LCConstraintMaker& m, LayoutFixture& f) {
             m.left()->equalTo(10);
             m.top()->equalTo(0);
             m.size()->equalTo(QSizeF(20, 20));
         },
         A::Left, Window, A::Left, 1, 10, Window, QRect(10, 0, 20, 20)},
        {"top equal to another view: its top, on the closest common ancestor",
         [](LCConstraintMaker& m, LayoutFixture& f) {
             // b is 2 inside a box that starts at 10, so its top is 12 in the window's terms even
             // though b's own geometry is relative to box.
             m.top()->equalTo(f.b);
             m.left()->equalTo(0);
             m.size()->equalTo(QSizeF(20, 20));
         },
         A::Top, B, A::Top, 1, 0, Window, QRect(0, 12, 20, 20)},
        {"top equal to another view's bottom",
         [](LCConstraintMaker& m, LayoutFixture& f) {
             // b's bottom is 12 + 10 = 22, and the offset brings it to 23.
             m.top()->equalTo(LCView(f.b).lc_bottom())->offset(1);
             m.left()->equalTo(0);
             m.size()->equalTo(QSizeF(20, 20));
         },
         A::Top, B, A::Bottom, 1, 1, Window, QRect(0, 23, 20, 20)},
        {"edges with insets (5, 6, 7, 8)",
         [](LCConstraintMaker& m, LayoutFixture& f) {
             m.edges()->equalTo(f.window.get())->insets({5, 6, 7, 8});
         },
         A::Left, Window, A::Left, 1, 6, Window, QRect(6, 5, 386, 288)},
        {"centre with an offset",
         [](LCConstraintMaker& m, LayoutFixture& f) {
             // The box's centre is (105, 80). The offset moves it to (110, 75), and half of the 10
             // x 10 size leads back to the corner (105, 70). The y offset goes to the second
             // child, so the checked constant is 5.
             m.center()->equalTo(f.box)->centerOffset(QPointF(5, -5));
             m.size()->equalTo(QSizeF(10, 10));
         },
         A::CenterX, Box, A::CenterX, 1, 5, Window, QRect(105, 70, 10, 10)},
        {"width half of the window's, less 4",
         [](LCConstraintMaker& m, LayoutFixture& f) {
             // Width 400 / 2 - 4 = 196. The height is taken from the window's width, 400 x 0.1 =
             // 40, so an attribute may relate to one of another kind.
             m.width()->equalTo(f.window.get())->dividedBy(2)->offset(-4);
             m.left()->top()->equalTo(0);
             m.height()->equalTo(LCView(f.window.get()).lc_width())->multipliedBy(0.1);
         },
         A::Width, Window, A::Width, 0.5, -4, Window, QRect(0, 0, 196, 40)},
        {"at most the box's width at high priority, at least 300 required",
         [](LCConstraintMaker& m, LayoutFixture& f) {
             // The two widths disagree: at most 190 against at least 300. The required one wins
             // and the weaker one is given up, so the width is 300.
             m.width()->lessThanOrEqualTo(f.box)->priorityHigh();
             m.width()->greaterThanOrEqualTo(300);
             m.left()->top()->equalTo(0);
             m.height()->equalTo(1);
         },
         A::Width, Box, A::Width, 1, 0, Window, QRect(0, 0, 300, 1)},
        {"right at the superview's middle (multiplier from the superview's origin)",
         [](LCConstraintMaker& m, LayoutFixture& f) {
             // The right edge lies at 400 x 0.5 = 200, which puts the left at 200 - 50 = 150.
             m.right()->equalTo(f.window.get())->multipliedBy(0.5);
             m.top()->equalTo(0);
             m.size()->equalTo(QSizeF(50, 5));
         },
         A::Right, Window, A::Right, 0.5, 0, Window, QRect(150, 0, 50, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture per row keeps constraints from one row out of the next.
        LayoutFixture f;
        LCView(f.box).lc_makeConstraints([&](LCConstraintMaker& make) {
            make.left()->top()->equalTo(f.window.get())->offset(10);
            // Right and bottom are fractions of the window's edges, 200 and 150, while left and
            // top are offsets of 10.
            make.right()->equalTo(f.window.get())->multipliedBy(0.5);
            make.bottom()->equalTo(f.window.get())->multipliedBy(0.5);
        });
        LCView(f.b).lc_makeConstraints([&](LCConstraintMaker& make) {
            make.left()->top()->equalTo(f.box)->offset(2);
            make.size()->equalTo(QSizeF(10, 10));
        });
        auto made =
            LCView(f.a).lc_makeConstraints([&](LCConstraintMaker& make) { c.describe(make, f); });
        ASSERT_FALSE(made.empty());
        LCConstraintPtr first = made[0];
        // Chains with several attributes return a composite, which has several platform
        // constraints. Its first child is the one the row describes, such as left for edges and
        // centerX for center.
        if (auto composite = std::dynamic_pointer_cast<LCCompositeConstraint>(first))
            first = composite->childConstraints().front();
        auto p = LayoutFixture::platform(first);
        // Stops the test before the pointer is used if nothing was installed.
        ASSERT_NE(p, nullptr);
        // Indexed by the enum above, so the two orders must change together. The null entry
        // matches a constraint with no second view.
        QWidget* whom[] = {nullptr, f.window.get(), f.box, f.b};
        EXPECT_EQ(p->firstItem(), f.a);
        EXPECT_EQ(p->firstAttribute(), c.firstAttribute);
        EXPECT_EQ(p->secondItem(), whom[c.second]);
        EXPECT_EQ(p->secondAttribute(), c.secondAttribute);
        EXPECT_EQ(p->multiplier(), c.multiplier);
        EXPECT_EQ(p->constant(), c.constant);
        EXPECT_EQ(p->owningView(), c.installedOn == None ? f.a : whom[c.installedOn]);
        // Done after the field checks, so a wrong frame can be read against an equation that has
        // already been compared.
        f.layout();
        EXPECT_EQ(f.a->geometry(), c.frame);
    }
}
