/*
 * Exercises the constraint builder from the chained calls down to the platform constraints and the
 * frames they produce. A maker collects what the chains describe; installing turns each single
 * constraint into a platform constraint on the view concerned or on a common ancestor, and
 * composites pass this on to their children. Tests follow that path through making, updating,
 * remaking, uninstalling and installing again, then cover view attributes, the boxing of values by
 * type encoding, and input that cannot be installed, such as unrelated views or a division by
 * zero.
 */
#include "LayoutFixture.h"

#include "layout/LCCompositeConstraint.h"

#include <gtest/gtest.h>

using qx::ui::LayoutAttribute;
using qx::ui::View;
using A = LayoutAttribute;

namespace {

// What a platform constraint should hold, read as first.attribute = second.attribute x multiplier
// + constant. A null second view goes with NotAnAttribute, meaning that the constant stands alone.
struct Expected {
    QWidget* first;
    A firstAttribute;
    QWidget* second;
    A secondAttribute;
    double multiplier;
    double constant;
    // The view that holds the constraint, which is often not the view being described.
    QWidget* installedOn;
};

// Compares the installed platform constraint field by field. The numbers are compared exactly, so
// expected multipliers should be values a double represents exactly, such as 0.25.
void expectConstraint(const LCConstraintPtr& c, const Expected& e) {
    auto p = LayoutFixture::platform(c);
    // A fatal check in a helper leaves just the helper: it avoids using a null pointer, but the
    // calling test carries on.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->firstItem(), e.first);
    EXPECT_EQ(p->firstAttribute(), e.firstAttribute);
    EXPECT_EQ(p->secondItem(), e.second);
    EXPECT_EQ(p->secondAttribute(), e.secondAttribute);
    EXPECT_EQ(p->multiplier(), e.multiplier);
    EXPECT_EQ(p->constant(), e.constant);
    EXPECT_EQ(p->owningView(), e.installedOn);
    EXPECT_TRUE(p->isActive());
}

} // namespace

TEST(LCConstraintMaker, SingleChainsMakeTheirPlatformConstraintsAndGeometry) {
    LayoutFixture f;
    // Results come back in the order in which the chains were written, which the indexes below
    // depend on.
    auto made = LCView(f.a).lc_makeConstraints([&](LCConstraintMaker& make) {
        make.width()->equalTo(100);
        make.left()->equalTo(10);
        make.top()->equalTo(f.box);
        make.height()->equalTo(LCView(f.box).lc_height())->dividedBy(4);
    });
    ASSERT_EQ(made.size(), 4u);
    // Describing a view with constraints switches off the translation of its frame into
    // constraints, which would otherwise compete with these.
    EXPECT_FALSE(View::translatesAutoresizingMaskIntoConstraints(f.a));
    // A plain number for a size is absolute, so there is no second item and the view holds the
    // constraint itself.
    expectConstraint(made[0], {f.a, A::Width, nullptr, A::NotAnAttribute, 1, 100, f.a});
    // A plain number for a position needs something to be measured from: the superview's same
    // attribute is filled in, and the superview holds the constraint.
    expectConstraint(made[1], {f.a, A::Left, f.window.get(), A::Left, 1, 10, f.window.get()});
    expectConstraint(made[2], {f.a, A::Top, f.box, A::Top, 1, 0, f.window.get()});
    // Dividing by 4 is stored as a multiplier of 0.25.
    expectConstraint(made[3], {f.a, A::Height, f.box, A::Height, 0.25, 0, f.window.get()});

    LCView(f.box).lc_makeConstraints([&](LCConstraintMaker& make) {
        make.edges()->equalTo(f.window.get())->insets({5, 6, 7, 8});
    });
    // b's top relates to a's bottom: the closest common ancestor of b and a is the window.
    auto bottom = LCView(f.b).lc_makeConstraints([&](LCConstraintMaker& make) {
        make.top()->equalTo(LCView(f.a).lc_bottom())->offset(2);
        make.left()->equalTo(20);
        make.size()->equalTo(QSizeF(30, 10));
    });
    expectConstraint(bottom[0], {f.b, A::Top, f.a, A::Bottom, 1, 2, f.window.get()});
    f.layout();
    // Insets are given as top, left, bottom, right: x = 6, y = 5, width 400 - 6 - 8 = 386, height
    // 300 - 5 - 7 = 288.
    EXPECT_EQ(f.box->geometry(), QRect(6, 5, 386, 288));
    // The top follows the box's top, 5, and the height is a quarter of the box's: 288 / 4 = 72.
    EXPECT_EQ(f.a->geometry(), QRect(10, 5, 100, 72));
    EXPECT_EQ(f.b->geometry(), QRect(20, 74, 30, 10)); // in box: 5 + 72 + 2 - 5
}

TEST(LCConstraintMaker, EdgesInsetsGiveConstantsInChildOrder) {
    LayoutFixture f;
    auto made = LCView(f.a).lc_makeConstraints([&](LCConstraintMaker& make) {
        make.edges()->equalTo(f.window.get())->insets({5, 6, 7, 8});
    });
    // The four edges count as one entry in the result; the single constraints are reached through
    // its children.
    ASSERT_EQ(made.size(), 1u);
    auto composite = std::dynamic_pointer_cast<LCCompositeConstraint>(made[0]);
    ASSERT_NE(composite, nullptr);
    // The children come in the order left, right, top, bottom, which differs from the order of the
    // inset fields.
    const A order[] = {A::Left, A::Right, A::Top, A::Bottom};
    // Right and bottom are negated so that a positive inset moves those edges inwards. For {5, 6,
    // 7, 8} the left takes 6, the right -8, the top 5 and the bottom -7.
    const double constants[] = {6, -8, 5, -7};
    ASSERT_EQ(composite->childConstraints().size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        auto p = LayoutFixture::platform(composite->childConstraints()[i]);
        EXPECT_EQ(p->firstAttribute(), order[i]);
        EXPECT_EQ(p->secondAttribute(), order[i]);
        EXPECT_EQ(p->constant(), constants[i]);
    }
    f.layout();
    EXPECT_EQ(f.a->geometry(), QRect(6, 5, 386, 288));
}

TEST(LCConstraintMaker, ChainsAndListsBecomeComposites) {
    LayoutFixture f;
    auto maker = LCConstraintMaker::create(f.a);
    // Chaining a second attribute wraps both in a composite that takes the first constraint's
    // place in the maker, so there is still one entry, and the relation reaches both children.
    auto chained = maker->left()->top()->equalTo(f.box);
    ASSERT_EQ(maker->constraints().size(), 1u);
    auto composite = std::dynamic_pointer_cast<LCCompositeConstraint>(maker->constraints()[0]);
    ASSERT_NE(composite, nullptr);
    EXPECT_EQ(chained, composite);
    ASSERT_EQ(composite->childConstraints().size(), 2u);
    auto second = std::dynamic_pointer_cast<LCViewConstraint>(composite->childConstraints()[1]);
    // The number 3 is the top attribute, the second one in the chain.
    EXPECT_EQ(second->firstViewAttribute()->layoutAttribute(), 3);
    EXPECT_EQ(second->secondViewAttribute()->view(), f.box);

    auto other = LCConstraintMaker::create(f.a);
    auto width = other->width();
    // A list gives one copy of the constraint per entry. The priority is set before the relation
    // on purpose: each copy has to carry over what was already configured, here 501.
    auto list = width->priorityMedium()->equalTo(LCValue{f.box, f.b, f.window.get()});
    auto listed = std::dynamic_pointer_cast<LCCompositeConstraint>(list);
    ASSERT_NE(listed, nullptr);
    ASSERT_EQ(other->constraints().size(), 1u);
    EXPECT_EQ(other->constraints()[0], list); // in place of the constraint it was called on
    ASSERT_EQ(listed->childConstraints().size(), 3u);
    auto copy = std::dynamic_pointer_cast<LCViewConstraint>(listed->childConstraints()[2]);
    EXPECT_EQ(copy->secondViewAttribute()->view(), f.window.get());
    EXPECT_EQ(copy->layoutPriority(), 501);
    // Each copy is already related to its own view, so it must also be marked as having a
    // relation.
    EXPECT_TRUE(copy->hasLayoutRelation());

    // The group gathers whatever the block adds to the maker while it runs.
    auto group = other->group([&] {
        other->height()->equalTo(5);
        other->centerX()->equalTo(f.box);
    });
    EXPECT_EQ(std::dynamic_pointer_cast<LCCompositeConstraint>(group)->childConstraints().size(),
              2u);
    // The grouped constraints stay in the maker as single entries, and the group itself is not
    // added: the earlier list composite plus height and centerX makes three.
    EXPECT_EQ(other->constraints().size(), 3u);
}

TEST(LCConstraintMaker, StepsSetMultipliersPrioritiesAndOnlyFittingOffsets) {
    LayoutFixture f;
    auto maker = LCConstraintMaker::create(f.a);
    // The steps return the general constraint type; the cast gives access to the stored
    // multiplier, priority and constant. Nothing in this test is installed.
    auto c = [](const LCConstraintPtr& p) {
        return std::dynamic_pointer_cast<LCViewConstraint>(p);
    };
    EXPECT_EQ(c(maker->width()->dividedBy(4))->layoutMultiplier(), 0.25);
    EXPECT_EQ(c(maker->width()->multipliedBy(3))->layoutMultiplier(), 3);
    EXPECT_EQ(c(maker->width()->priorityMedium())->layoutPriority(), 501);
    EXPECT_EQ(c(maker->width()->priorityLow())->layoutPriority(), 250);
    EXPECT_EQ(c(maker->width()->priorityHigh())->layoutPriority(), 750);
    // One step applied to a new constraint on the given attribute, with the constant it should
    // leave. A fresh constraint has constant 0, so an expected 0 shows that the step did not
    // apply.
    struct Case {
        std::int64_t attribute;
        std::function<void(LCConstraint&)> step;
        double constant;
    };
    // Each offset kind acts on the attributes it fits: sizes take the width or height, centre
    // offsets the x or y, insets the edges. On others the step is ignored without an error, which
    // is what lets a composite hand the same step to all its children.
    const std::vector<Case> cases = {
        {7, [](LCConstraint& k) { k.sizeOffset(QSizeF(3, 4)); }, 3},
        {8, [](LCConstraint& k) { k.sizeOffset(QSizeF(3, 4)); }, 4},
        {1, [](LCConstraint& k) { k.sizeOffset(QSizeF(3, 4)); }, 0},
        {9, [](LCConstraint& k) { k.centerOffset(QPointF(5, 6)); }, 5},
        {10, [](LCConstraint& k) { k.centerOffset(QPointF(5, 6)); }, 6},
        {7, [](LCConstraint& k) { k.centerOffset(QPointF(5, 6)); }, 0},
        {6,
         [](LCConstraint& k) {
             // Trailing behaves like right: it takes the fourth field, negated, so -4.
             k.insets({1, 2, 3, 4});
         },
         -4},
        {5, [](LCConstraint& k) { k.inset(9); }, 9},
        {11, [](LCConstraint& k) { k.inset(9); }, 0},
        {9,
         [](LCConstraint& k) {
             // A centre has no edge to move inwards, so the constant stays 0.
             k.insets({1, 2, 3, 4});
         },
         0},
        {1, [](LCConstraint& k) { k.valueOffset(LCValue(12)); }, 12},
        {9, [](LCConstraint& k) { k.valueOffset(QPointF(7, 8)); }, 7},
        {4,
         [](LCConstraint& k) {
             // A boxed value is sent to the step for its type. Edge insets on the bottom take the
             // third field, negated; an unsupported encoding or a text object, as in the rows
             // below, changes nothing.
             k.valueOffset(LCEdgeInsets{1, 2, 3, 4});
         },
         -3},
        {1,
         [](LCConstraint& k) { k.valueOffset(LCValue::boxed("{CGRect={CGPoint=dd}{CGSize=dd}}")); },
         0},
        {1, [](LCConstraint& k) { k.valueOffset(LCValue::object("text")); }, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.attribute);
        // Always a new constraint, so one case cannot leave a constant behind for the next.
        auto k = maker->addConstraintWithLayoutAttribute(test.attribute);
        test.step(*k);
        EXPECT_EQ(c(k)->layoutConstant(), test.constant);
    }
    // A relation step with a value of no known kind sets the relation and nothing else.
    auto ignored = c(maker->left()->greaterThanOrEqualTo(LCValue::object("text")));
    // The value 1 is greater than or equal.
    EXPECT_EQ(ignored->layoutRelation(), 1);
    EXPECT_EQ(ignored->secondViewAttribute(), nullptr);
}

TEST(LCConstraintMaker, ReinstallingReactivatesTheSamePlatformConstraint) {
    LayoutFixture f;
    auto made =
        LCView(f.a).lc_makeConstraints([&](LCConstraintMaker& make) { make.width()->equalTo(40); });
    auto view = std::dynamic_pointer_cast<LCViewConstraint>(made[0]);
    // Held separately so that the later checks can tell the same object from an equal new one.
    auto platform = view->layoutConstraint();
    view->install(); // already active: nothing changes
    EXPECT_EQ(View::constraints(f.a).size(), 1u);
    EXPECT_EQ(LCView(f.a).lc_installedConstraints().size(), 1u);
    // Uninstalling clears both records, the view's own constraint list and the installed list kept
    // for the view, yet the constraint object remembers its platform constraint.
    view->uninstall();
    EXPECT_FALSE(platform->isActive());
    EXPECT_TRUE(View::constraints(f.a).empty());
    EXPECT_TRUE(LCView(f.a).lc_installedConstraints().empty());
    view->install();
    // Installing again reuses that remembered object. Code that holds a pointer to the platform
    // constraint therefore stays valid across an uninstall.
    EXPECT_EQ(view->layoutConstraint(), platform);
    EXPECT_TRUE(platform->isActive());
    EXPECT_EQ(View::constraints(f.a), std::vector<qx::ui::LayoutConstraintPtr>{platform});
    EXPECT_EQ(LCView(f.a).lc_installedConstraints().size(), 1u);
    // The constant goes straight to the installed constraint.
    view->setLayoutConstant(70);
    EXPECT_EQ(platform->constant(), 70);
}

// Shows how the three entry points differ: make adds, update changes the constant of a constraint
// that is alike in all else, and remake removes the old ones first.
TEST(LCConstraintMaker, UpdateChangesTheSimilarConstraintAndRemakeStartsOver) {
    LayoutFixture f;
    LCView a(f.a);
    a.lc_makeConstraints([&](LCConstraintMaker& make) {
        make.left()->top()->equalTo(f.window.get());
        make.width()->equalTo(50);
        make.height()->equalTo(20);
    });
    f.layout();
    EXPECT_EQ(f.a->geometry(), QRect(0, 0, 50, 20));
    // Same attribute, relation, multiplier and priority as the existing width, so its constant
    // goes from 50 to 80 and no second width is added.
    a.lc_updateConstraints([&](LCConstraintMaker& make) { make.width()->equalTo(80); });
    EXPECT_EQ(View::constraints(f.a).size(), 2u); // width and height, still
    f.layout();
    EXPECT_EQ(f.a->width(), 80);
    a.lc_updateConstraints([&](LCConstraintMaker& make) {
        make.width()->equalTo(10)->priorityHigh(); // differs in priority: a new one
    });
    // Required width 80, height 20 and the new width 10 at high priority. A different priority
    // makes the constraints dissimilar, so the old width stays in force.
    EXPECT_EQ(View::constraints(f.a).size(), 3u);
    a.lc_remakeConstraints(
        [&](LCConstraintMaker& make) { make.edges()->equalTo(f.window.get())->inset(10); });
    // Remaking also reaches constraints held elsewhere: the earlier left and top sat on the
    // window, and it now holds just the four new edges.
    EXPECT_TRUE(View::constraints(f.a).empty());
    EXPECT_EQ(View::constraints(f.window.get()).size(), 4u);
    EXPECT_EQ(a.lc_installedConstraints().size(), 4u);
    f.layout();
    // An inset of 10 on all sides: 400 - 20 = 380 and 300 - 20 = 280.
    EXPECT_EQ(f.a->geometry(), QRect(10, 10, 380, 280));
}

TEST(LCConstraintMaker, CompositeKeysNumberTheirChildren) {
    LayoutFixture f;
    auto made = LCView(f.a).lc_makeConstraints([&](LCConstraintMaker& make) {
        // The composite keeps the key as given, while its children become K[0] to K[3] in child
        // order, so that a log can tell them apart.
        make.edges()->equalTo(f.window.get())->key(std::string("K"));
    });
    auto composite = std::dynamic_pointer_cast<LCCompositeConstraint>(made[0]);
    EXPECT_EQ(composite->lc_key(), "K");
    for (size_t i = 0; i < 4; ++i) {
        auto p = LayoutFixture::platform(composite->childConstraints()[i]);
        EXPECT_EQ(p->lc_key(), "K[" + std::to_string(i) + "]");
    }
}

TEST(LCConstraintMaker, AbstractOperationsRaiseWithTheirSelector) {
    // Overrides nothing, so each call below ends up in the base class's version of the operation.
    struct Plain : LCConstraint {};
    auto plain = std::make_shared<Plain>();
    // Each convenience call is paired with the basic operation it goes through, as that is the
    // name in the message: left() ends in the attribute operation and priorityLow() in priority. A
    // subclass that overrides the basic one gets the convenience calls with it.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"addConstraintWithLayoutAttribute:", [&] { plain->left(); }},
        {"multipliedBy", [&] { plain->multipliedBy(2); }},
        {"dividedBy", [&] { plain->dividedBy(2); }},
        {"priority", [&] { plain->priorityLow(); }},
        {"equalToWithRelation", [&] { plain->equalTo(1); }},
        {"key", [&] { plain->key(std::string("k")); }},
        {"setInsets:", [&] { plain->insets({}); }},
        {"setInset:", [&] { plain->inset(1); }},
        {"setSizeOffset:", [&] { plain->sizeOffset({}); }},
        {"setCenterOffset:", [&] { plain->centerOffset({}); }},
        {"setOffset:", [&] { plain->offset(1); }},
        {"animator", [&] { plain->animator(); }},
        {"activate", [&] { plain->activate(); }},
        {"deactivate", [&] { plain->deactivate(); }},
        {"install", [&] { plain->install(); }},
        {"uninstall", [&] { plain->uninstall(); }},
    };
    for (const auto& [selector, call] : cases) {
        try {
            call();
            // Reached when the call returns normally. The failure is recorded and the loop goes on
            // to the next operation.
            ADD_FAILURE() << selector << " did not raise";
        } catch (const LCInternalInconsistencyException& e) {
            EXPECT_EQ(std::string(e.what()), "You must override " + selector + " in a subclass.");
        }
    }
    EXPECT_STREQ(LCInternalInconsistencyException::name, "NSInternalInconsistencyException");
}

TEST(LCConstraintMaker, ViewsWithoutACommonAncestorInstallNothing) {
    LayoutFixture f;
    // A top-level widget outside the fixture's window, so there is no ancestor that could hold a
    // constraint between it and a.
    QWidget stranger;
    auto made = LCView(f.a).lc_makeConstraints(
        [&](LCConstraintMaker& make) { make.left()->equalTo(&stranger); });
    // The builder constraint is still returned, but it has no platform constraint. Callers must
    // allow for null here.
    EXPECT_EQ(LayoutFixture::platform(made[0]), nullptr);
    EXPECT_TRUE(View::constraints(f.window.get()).empty());
    QWidget orphan; // no superview: a position relative to nothing
    LCView(&orphan).lc_makeConstraints([&](LCConstraintMaker& make) { make.left()->equalTo(3); });
    EXPECT_TRUE(View::constraints(&orphan).empty());
}

TEST(LCView, AttributesKeysAndClosestCommonSuperview) {
    LayoutFixture f;
    // Makes a chain four deep: inner in b, b in box, box in the window.
    auto inner = new QWidget(f.b);
    // Pairs each accessor with its attribute number. The last row reaches bottom through the
    // general accessor.
    const std::pair<LCViewAttributePtr, std::int64_t> attributes[] = {
        {LCView(f.a).lc_left(), 1},      {LCView(f.a).lc_top(), 3},
        {LCView(f.a).lc_right(), 2},     {LCView(f.a).lc_bottom(), 4},
        {LCView(f.a).lc_leading(), 5},   {LCView(f.a).lc_trailing(), 6},
        {LCView(f.a).lc_width(), 7},     {LCView(f.a).lc_height(), 8},
        {LCView(f.a).lc_centerX(), 9},   {LCView(f.a).lc_centerY(), 10},
        {LCView(f.a).lc_baseline(), 11}, {LCView(f.a).lc_attribute(4), 4}};
    for (const auto& [attribute, number] : attributes) {
        EXPECT_EQ(attribute->layoutAttribute(), number);
        EXPECT_EQ(attribute->isSizeAttribute(), number == 7 || number == 8);
        EXPECT_EQ(attribute->item(), f.a);
    }
    // Equality goes by view and attribute together, so changing either one makes two attributes
    // unequal.
    EXPECT_TRUE(LCView(f.a).lc_left()->isEqual(LCView(f.a).lc_left().get()));
    EXPECT_FALSE(LCView(f.a).lc_left()->isEqual(LCView(f.a).lc_right().get()));
    EXPECT_FALSE(LCView(f.a).lc_left()->isEqual(LCView(f.b).lc_left().get()));
    const auto h = std::uint64_t(reinterpret_cast<std::uintptr_t>(f.a));
    // The two 32-bit halves of the address are swapped and the attribute number is mixed into the
    // low bits. For example, address 0x00007f0012345678 with top (3) gives 0x1234567800007f03.
    // Equal attributes therefore hash alike.
    EXPECT_EQ(LCView(f.a).lc_top()->hash(), ((h << 32) | (h >> 32)) ^ 3u);

    EXPECT_EQ(LCView(inner).lc_closestCommonSuperview(f.a), f.window.get());
    // The search includes the two views themselves, so when one contains the other the outer view
    // is the answer, whichever way round it is asked.
    EXPECT_EQ(LCView(inner).lc_closestCommonSuperview(f.box), f.box);
    EXPECT_EQ(LCView(f.box).lc_closestCommonSuperview(inner), f.box);
    EXPECT_EQ(LCView(inner).lc_closestCommonSuperview(inner), inner);
    QWidget stranger;
    EXPECT_EQ(LCView(inner).lc_closestCommonSuperview(&stranger), nullptr);

    LCView(f.a).setLc_key(std::string("V"));
    EXPECT_EQ(LCView(f.a).lc_key(), "V");
    // A view without a key yields an empty optional, not an empty string.
    EXPECT_FALSE(LCView(f.b).lc_key());
}

// The encoding string decides how the argument is read, much like a C cast to that type, and the
// argument's own type must fit it.
TEST(LCValue, BoxingFollowsTheEncodingTable) {
    struct Case {
        std::string encoding;
        LCBoxArgument argument;
        LCValue::Kind kind;
        double number;
        std::string objCType;
    };
    // The narrowing rows are deliberate. As "s", 70000 keeps its low 16 bits: 70000 - 65536 =
    // 4464. As "B", 5 becomes 1. As "i", 1e30 is first held to the largest 64-bit integer, whose
    // low 32 bits read as -1. A number offered for a struct encoding, or an encoding that is not
    // supported, gives an empty value with no type string.
    const std::vector<Case> cases = {
        {"d", 2.5, LCValue::Kind::Number, 2.5, "d"},
        {"f", 0.3, LCValue::Kind::Number, double(0.3f), "f"},
        {"i", std::int64_t(-7), LCValue::Kind::Number, -7, "i"},
        {"q", std::int64_t(1) << 40, LCValue::Kind::Number, double(std::int64_t(1) << 40), "q"},
        {"s", std::int64_t(70000), LCValue::Kind::Number, double(std::int16_t(70000 & 0xffff)),
         "s"},
        {"c", std::int64_t(-3), LCValue::Kind::Number, -3, "c"},
        {"B", std::int64_t(5), LCValue::Kind::Number, 1, "B"},
        {"C", std::int64_t(255), LCValue::Kind::Number, 255, "C"},
        {"I", std::uint64_t(4000000000u), LCValue::Kind::Number, 4000000000.0, "I"},
        {"Q", std::uint64_t(12), LCValue::Kind::Number, 12, "Q"},
        {"S", std::int64_t(65535), LCValue::Kind::Number, 65535, "S"},
        {"i", 1e30, LCValue::Kind::Number, double(std::int32_t(std::int64_t(INT64_MAX))), "i"},
        {"{CGPoint=dd}", QPointF(1, 2), LCValue::Kind::Point, 0, "{CGPoint=dd}"},
        {"{CGSize=dd}", QSizeF(3, 4), LCValue::Kind::Size, 0, "{CGSize=dd}"},
        {"{NSEdgeInsets=dddd}", LCEdgeInsets{1, 2, 3, 4}, LCValue::Kind::EdgeInsets, 0,
         "{NSEdgeInsets=dddd}"},
        {"{CGPoint=dd}", 3.0, LCValue::Kind::None, 0, ""},
        {"^v", 3.0, LCValue::Kind::None, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        const LCValue v = LCBoxValueFromEncoding(c.encoding, c.argument);
        EXPECT_EQ(v.kind(), c.kind);
        EXPECT_EQ(v.objCType(), c.objCType);
        // The number column means nothing for points, sizes, insets and empty values, so it is not
        // compared for them.
        if (c.kind == LCValue::Kind::Number) {
            EXPECT_EQ(v.doubleValue(), c.number);
        }
    }
    QWidget view;
    // The object encoding passes the view through unchanged; the same pointer comes back.
    EXPECT_EQ(LCBoxValueFromEncoding("@", LCValue(&view)).view(), &view);
    EXPECT_EQ(LCBoxObjectValue("@", LCValue(&view)).view(), &view);
    // The compile-time boxing picks the encoding of the argument's type.
    EXPECT_EQ(LCBoxValue(3).objCType(), "i");
    EXPECT_EQ(LCBoxValue(std::uint64_t(3)).objCType(), "Q");
    EXPECT_EQ(LCBoxValue(2.0).objCType(), "d");
    EXPECT_EQ(LCBoxValue(QSizeF(1, 1)).objCType(), "{CGSize=dd}");
}

TEST(LCConstraintMaker, CarelessValuesAreRefusedWithoutHarm) {
    LayoutFixture f;
    // Divided by zero: an infinite multiplier makes no platform constraint.
    auto made = LCView(f.a).lc_makeConstraints([&](LCConstraintMaker& make) {
        // Left out of the layout without disturbing the chains after it, which still place a at
        // 0,0 with size 20 x 10.
        make.width()->equalTo(f.box)->dividedBy(0);
        make.left()->top()->equalTo(f.window.get());
        make.size()->equalTo(QSizeF(20, 10));
    });
    EXPECT_EQ(LayoutFixture::platform(made[0]), nullptr);
    f.layout();
    EXPECT_EQ(f.a->geometry(), QRect(0, 0, 20, 10));
    // A view that goes while its constraints are installed leaves the next pass alone.
    auto* doomed = new QWidget(f.window.get());
    // Takes a's frame, so its bottom is at 10 and b, tied to that bottom below, lands at y = 10.
    LCView(doomed).lc_makeConstraints([&](LCConstraintMaker& make) { make.edges()->equalTo(f.a); });
    LCView(f.b).lc_makeConstraints([&](LCConstraintMaker& make) {
        make.top()->equalTo(LCView(doomed).lc_bottom());
        make.left()->equalTo(0);
        make.size()->equalTo(QSizeF(5, 5));
    });
    f.layout();
    EXPECT_EQ(f.b->geometry(), QRect(0, 10, 5, 5)); // box is at 0,0 with translated frame
    // Deleted while its constraints are active. The layout pass after the resize must not touch
    // the dead pointer.
    delete doomed;
    f.window->resize(300, 200);
    f.layout();
    EXPECT_EQ(f.a->geometry(), QRect(0, 0, 20, 10));
    // The constraints naming the view went with it (b's top too): a's left and top remain.
    EXPECT_EQ(View::constraints(f.window.get()).size(), 2u);
}
