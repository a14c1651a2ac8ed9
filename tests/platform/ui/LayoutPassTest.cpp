/*
 * Checks that widgets are placed by solving linear constraints between their edges and sizes. The
 * tests build constraints, hand them to a view through View, run a layout pass and compare the
 * resulting geometry, which is relative to each widget's parent. A pass is started by
 * layoutSubtreeIfNeeded, by the resize of a shown window or by a posted LayoutRequest event. A
 * widget whose frame the constraints are to decide must first have its autoresizing translation
 * turned off; otherwise it keeps the frame set by code.
 */
#include "platform/foundation/Log.h"
#include "platform/ui/layout/LayoutEngine.h"
#include "platform/ui/layout/View.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qx::ui;
using A = LayoutAttribute;
using R = LayoutRelation;

namespace {

// Builds the relation a.aa = m * b.ba + c, or an inequality, depending on r. A refused description
// gives null, which is passed on to the caller without a priority being set.
LayoutConstraintPtr make(QWidget* a, A aa, R r, QWidget* b, A ba, double m, double c,
                         LayoutPriority p = LayoutPriorityRequired) {
    auto k = LayoutConstraint::constraintWithItem(a, aa, r, b, ba, m, c);
    if (k) k->setPriority(p);
    return k;
}

// Pins the four edges of child to parent with insets (top, left, bottom, right).
std::vector<LayoutConstraintPtr> pin(QWidget* child, QWidget* parent, double t, double l, double b,
                                     double r) {
    // Right and bottom insets are negated because coordinates grow to the right and down. With
    // insets 5, 6, 7, 8 in a 400 by 300 parent, the child starts at (6, 5) and measures 400 - 6 -
    // 8 = 386 by 300 - 5 - 7 = 288.
    return {make(child, A::Left, R::Equal, parent, A::Left, 1, l),
            make(child, A::Right, R::Equal, parent, A::Right, 1, -r),
            make(child, A::Top, R::Equal, parent, A::Top, 1, t),
            make(child, A::Bottom, R::Equal, parent, A::Bottom, 1, -b)};
}

// Collects log lines while it lives. The sink is shared by the whole program and captures this
// object's address, so the destructor has to put the earlier sink back, and the object must not be
// copied or moved.
struct LogCapture {
    std::vector<std::string> lines;
    qx::Log::Sink previous;
    LogCapture() {
        previous = qx::Log::setSink([this](const std::string& l) { lines.push_back(l); });
    }
    ~LogCapture() { qx::Log::setSink(previous); }
};

} // namespace

TEST(LayoutPass, EdgesWithInsetsFollowTheWindowSize) {
    QWidget window;
    window.resize(400, 300);
    auto* child = new QWidget(&window);
    View::setTranslatesAutoresizingMaskIntoConstraints(child, false);
    View::addConstraints(&window, pin(child, &window, 5, 6, 7, 8));
    EXPECT_EQ(View::constraints(&window).size(), 4u);
    View::layoutSubtreeIfNeeded(&window);
    EXPECT_EQ(child->geometry(), QRect(6, 5, 386, 288));
    window.show();
    window.resize(500, 100); // the resize event of a shown window runs the pass
    EXPECT_EQ(child->geometry(), QRect(6, 5, 486, 88));
}

TEST(LayoutPass, RemovingAndChangingConstraintsIsIncremental) {
    QWidget window;
    window.resize(400, 300);
    auto* a = new QWidget(&window);
    View::setTranslatesAutoresizingMaskIntoConstraints(a, false);
    auto left = make(a, A::Left, R::Equal, &window, A::Left, 1, 10);
    auto top = make(a, A::Top, R::Equal, &window, A::Top, 1, 20);
    auto width = make(a, A::Width, R::Equal, nullptr, A::NotAnAttribute, 1, 100);
    // Half the window's height plus 0, so 150 in a window 300 high.
    auto height = make(a, A::Height, R::Equal, &window, A::Height, 0.5, 0);
    View::addConstraints(&window, {left, top, height});
    View::addConstraint(a, width);
    View::layoutSubtreeIfNeeded(&window);
    EXPECT_EQ(a->geometry(), QRect(10, 20, 100, 150));
    // Changing the constant of an active constraint is enough for the next pass to use it; it need
    // not be removed and added again.
    width->setConstant(40);
    View::layoutSubtreeIfNeeded(&window);
    EXPECT_EQ(a->geometry(), QRect(10, 20, 40, 150));
    // A weaker width takes over once the required one is deactivated, and back.
    auto weak = make(a, A::Width, R::Equal, nullptr, A::NotAnAttribute, 1, 70, 250);
    // Both widths are active for a moment. The required 40 outranks 70 at priority 250, so the
    // weaker one shows once the other is switched off.
    View::addConstraint(a, weak);
    width->setActive(false);
    // Deactivating takes the constraint off the view's list, leaving just the weak one.
    EXPECT_TRUE(View::constraints(a) == std::vector<LayoutConstraintPtr>{weak});
    View::layoutSubtreeIfNeeded(&window);
    EXPECT_EQ(a->width(), 70);
    width->setActive(true);
    // Activating it again returns it to the view it was on before.
    EXPECT_EQ(width->owningView(), a);
    View::layoutSubtreeIfNeeded(&window);
    EXPECT_EQ(a->width(), 40);
    // Removal from the view also leaves the constraint inactive, so its own state and the view's
    // list agree.
    View::removeConstraint(&window, left);
    EXPECT_FALSE(left->isActive());
}

TEST(LayoutPass, IntrinsicSizeHugsAndResists) {
    QWidget window;
    window.resize(400, 300);
    auto* label = new QLabel(QStringLiteral("Hello"), &window);
    View::setTranslatesAutoresizingMaskIntoConstraints(label, false);
    // A fixed size instead of the measured text keeps the expected numbers independent of the
    // font.
    View::setIntrinsicContentSize(label, QSizeF(60, 20));
    View::addConstraint(&window, make(label, A::Left, R::Equal, &window, A::Left, 1, 0));
    View::addConstraint(&window, make(label, A::Top, R::Equal, &window, A::Top, 1, 0));
    // A low-priority wish to be wide loses to hugging raised to 300.
    View::addConstraint(&window, make(label, A::Width, R::Equal, &window, A::Width, 1, 0, 260));
    // The wish for the window's full width of 400 has priority 260. Hugging at 300 outranks it, so
    // the label stays 60 wide.
    View::setContentHuggingPriority(label, 300, Qt::Horizontal);
    View::layoutSubtreeIfNeeded(&window);
    EXPECT_EQ(label->geometry(), QRect(0, 0, 60, 20));
    // A required maximum below the intrinsic width compresses it.
    View::addConstraint(
        label, make(label, A::Width, R::LessThanOrEqual, nullptr, A::NotAnAttribute, 1, 30));
    View::layoutSubtreeIfNeeded(&window);
    // The required maximum of 30 outranks the label's resistance to being squeezed below 60.
    EXPECT_EQ(label->width(), 30);
    // Hugging was raised for the horizontal axis alone, so the vertical priorities still have
    // their defaults.
    EXPECT_EQ(View::contentHuggingPriority(label, Qt::Vertical), LayoutPriorityDefaultHigh);
    EXPECT_EQ(View::contentCompressionResistancePriority(label, Qt::Vertical), 750);
}

TEST(LayoutPass, TranslatingViewsKeepTheirFrameInsideLaidOutParents) {
    QWidget window;
    window.resize(300, 200);
    auto* box = new QWidget(&window);
    auto* fixed = new QWidget(box);
    fixed->setGeometry(5, 6, 30, 40); // translates: stays where its code put it
    View::setTranslatesAutoresizingMaskIntoConstraints(box, false);
    View::addConstraints(&window, pin(box, &window, 10, 20, 10, 20));
    auto* follower = new QWidget(box);
    View::setTranslatesAutoresizingMaskIntoConstraints(follower, false);
    // The follower is tied to a view that is placed by its frame, so that frame has to enter the
    // solver as fixed values. Left is 5 + 30 + 2 = 37, and the right edge is the box's width, 260,
    // which leaves a width of 223.
    View::addConstraints(box, {make(follower, A::Left, R::Equal, fixed, A::Right, 1, 2),
                               make(follower, A::Top, R::Equal, fixed, A::Top, 1, 0),
                               make(follower, A::Right, R::Equal, box, A::Right, 1, 0),
                               make(follower, A::Height, R::Equal, fixed, A::Height, 1, 0)});
    View::layoutSubtreeIfNeeded(&window);
    // The insets are 10 above and below and 20 at the sides: 300 - 40 = 260 wide and 200 - 20 =
    // 180 high.
    EXPECT_EQ(box->geometry(), QRect(20, 10, 260, 180));
    EXPECT_EQ(fixed->geometry(), QRect(5, 6, 30, 40));
    EXPECT_EQ(follower->geometry(), QRect(37, 6, 223, 40));
}

TEST(LayoutPass, ConflictingRequiredConstraintIsLoggedAndBroken) {
    QWidget window;
    window.resize(400, 300);
    auto* a = new QWidget(&window);
    a->setObjectName("a");
    View::setTranslatesAutoresizingMaskIntoConstraints(a, false);
    View::addConstraints(&window, pin(a, &window, 0, 0, 0, 0));
    View::addConstraint(a, make(a, A::Width, R::Equal, nullptr, A::NotAnAttribute, 1, 250));
    // Two required widths, 250 and 50, cannot both hold. The one added later is given up.
    auto conflicting = make(a, A::Width, R::Equal, nullptr, A::NotAnAttribute, 1, 50);
    View::addConstraint(a, conflicting);
    // Installed just before the pass, so lines logged during the setup are not collected.
    LogCapture log;
    View::layoutSubtreeIfNeeded(&window);
    ASSERT_FALSE(log.lines.empty());
    const std::string& text = log.lines.back();
    EXPECT_NE(text.find("unable to simultaneously satisfy constraints"), std::string::npos);
    // The message has to name the constraint that was dropped, so that its owner can be found from
    // the log.
    EXPECT_NE(text.find(conflicting->description()), std::string::npos);
    EXPECT_NE(text.find("breaking constraint"), std::string::npos);
    // The layout still finished with the earlier required constraints intact (the window's
    // size gives way to required constraints, as a window would grow or shrink).
    EXPECT_EQ(a->geometry(), QRect(0, 0, 250, 300));
    LayoutEngine* engine = LayoutEngine::existing(&window);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->brokenConstraints().size(), 1u);
    // Removing the conflict heals the layout.
    View::removeConstraints(a, View::constraints(a));
    // The pins were added to the window, not to this view, so they survive the removal and the
    // view fills the window again.
    window.resize(200, 100);
    View::layoutSubtreeIfNeeded(&window);
    EXPECT_EQ(a->geometry(), QRect(0, 0, 200, 100));
}

TEST(LayoutPass, InvalidConstraintDescriptionsAreRefused) {
    QWidget window;
    auto* a = new QWidget(&window);
    LogCapture log;
    // The refused cases are a missing first item, a horizontal edge tied to a vertical one, a
    // position with nothing to relate it to, a relation outside the enumeration and a constant
    // that is not a number. Each returns null.
    EXPECT_EQ(LayoutConstraint::constraintWithItem(nullptr, A::Left, R::Equal, a, A::Left, 1, 0),
              nullptr);
    EXPECT_EQ(LayoutConstraint::constraintWithItem(a, A::Left, R::Equal, &window, A::Top, 1, 0),
              nullptr);
    EXPECT_EQ(LayoutConstraint::constraintWithItem(a, A::Left, R::Equal, nullptr, A::NotAnAttribute,
                                                   1, 3),
              nullptr);
    EXPECT_EQ(
        LayoutConstraint::constraintWithItem(a, A::Width, R(5), nullptr, A::NotAnAttribute, 1, 3),
        nullptr);
    EXPECT_EQ(LayoutConstraint::constraintWithItem(a, A::Width, R::Equal, nullptr,
                                                   A::NotAnAttribute, 1, qQNaN()),
              nullptr);
    // One line for each refusal, so none is silent and none is reported twice.
    EXPECT_EQ(log.lines.size(), 5u);
    auto ok =
        LayoutConstraint::constraintWithItem(a, A::Width, R::Equal, &window, A::Height, 0.5, 1);
    ASSERT_NE(ok, nullptr); // sizes may relate across axes (aspect ratios)
    ok->setConstant(qInf());
    // A constant that is not finite is ignored and the earlier value stays.
    EXPECT_EQ(ok->constant(), 1);
}

TEST(LayoutPass, NeedsLayoutRunsOnceOnTheNextEventLoopTurn) {
    QWidget window;
    window.resize(100, 100);
    auto* a = new QWidget(&window);
    View::setTranslatesAutoresizingMaskIntoConstraints(a, false);
    View::addConstraints(&window, pin(a, &window, 1, 2, 3, 4));
    EXPECT_EQ(a->geometry(), QRect(0, 0, 100, 30)); // nothing yet: Qt's default frame
    // Delivers the layout request already posted for this window, with no direct call to the pass.
    // That shows that adding constraints schedules one by itself.
    QCoreApplication::sendPostedEvents(&window, QEvent::LayoutRequest);
    // Width is 100 - 2 - 4 = 94 and height 100 - 1 - 3 = 96.
    EXPECT_EQ(a->geometry(), QRect(2, 1, 94, 96));
}

TEST(LayoutPass, ViewConstrainedBeforeItJoinsAWindowIsLaidOutByThatWindow) {
    auto* loose = new QWidget; // a window of its own while it has no parent
    auto* inner = new QWidget(loose);
    View::setTranslatesAutoresizingMaskIntoConstraints(inner, false);
    View::addConstraints(loose, pin(inner, loose, 1, 1, 1, 1));
    QWidget window;
    window.resize(200, 100);
    // From here on the window owns the view and its inner child. The constraints set up before the
    // move must go over to the window's layout.
    loose->setParent(&window);
    loose->setGeometry(10, 10, 50, 40);
    View::setTranslatesAutoresizingMaskIntoConstraints(loose, false);
    View::addConstraints(&window, pin(loose, &window, 10, 20, 30, 40));
    window.show();
    View::layoutSubtreeIfNeeded(&window);
    // The frame set by code above no longer counts: 200 - 20 - 40 = 140 wide and 100 - 10 - 30 =
    // 60 high. The inner view, one pixel in on every side, gets 138 by 58.
    EXPECT_EQ(loose->geometry(), QRect(20, 10, 140, 60));
    EXPECT_EQ(inner->geometry(), QRect(1, 1, 138, 58));
    // The loose view's own engine sleeps: its resize (by other code) lays out nothing, only
    // the window's next pass puts it back.
    loose->resize(30, 30);
    QCoreApplication::sendPostedEvents(loose, QEvent::LayoutRequest);
    EXPECT_EQ(inner->geometry(), QRect(1, 1, 138, 58));
}

TEST(LayoutPass, ManyViewsComingAndGoingDoNotGrowTheSolverForEver) {
    QWidget window;
    window.resize(100, 100);
    for (int i = 0; i < 1100; ++i) {
        auto* child = new QWidget(&window);
        View::setTranslatesAutoresizingMaskIntoConstraints(child, false);
        // The top inset runs from 0 to 6, so a result left over from the previous round would
        // show. In round 10 it is 3, which gives a height of 98 - 3 = 95.
        View::addConstraints(&window, pin(child, &window, i % 7, 1, 2, 3));
        View::layoutSubtreeIfNeeded(&window);
        ASSERT_EQ(child->geometry(), QRect(1, i % 7, 96, 98 - i % 7));
        // Deleted with its constraints still attached, so the engine has to drop them when the
        // widget goes away.
        delete child;
    }
    LayoutEngine* engine = LayoutEngine::existing(&window);
    ASSERT_NE(engine, nullptr);
    auto* last = new QWidget(&window);
    View::setTranslatesAutoresizingMaskIntoConstraints(last, false);
    View::addConstraints(&window, pin(last, &window, 4, 4, 4, 4));
    View::layoutSubtreeIfNeeded(&window);
    EXPECT_EQ(last->geometry(), QRect(4, 4, 92, 92));
    // 1100 views have come and gone, so even one variable left behind by each would break this
    // limit.
    EXPECT_LT(engine->solverVariableCount(), 1000u);
}

// A container placed by a Qt layout (or by code) resizes after the window's own resize event;
// the views constrained to it must follow it then, and also when code moves it alone.
TEST(LayoutPass, ViewsFollowAContainerThatQtLayoutsResize) {
    QWidget window;
    auto* box = new QVBoxLayout(&window);
    box->setContentsMargins(10, 10, 10, 10);
    auto* container = new QWidget();
    box->addWidget(container);
    auto* child = new QWidget(container);
    View::setTranslatesAutoresizingMaskIntoConstraints(child, false);
    View::addConstraints(container, pin(child, container, 1, 2, 3, 4));
    window.resize(400, 300);
    window.show();
    QCoreApplication::sendPostedEvents();
    // Qt's own layout has to be right first; a failure here is not the fault of the constraints.
    ASSERT_EQ(container->geometry(), QRect(10, 10, 380, 280));
    // Measured inside the container, not the window: 380 - 2 - 4 = 374 and 280 - 1 - 3 = 276.
    EXPECT_EQ(child->geometry(), QRect(2, 1, 374, 276));

    window.resize(600, 200);
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(container->size(), QSize(580, 180));
    EXPECT_EQ(child->geometry(), QRect(2, 1, 574, 176));

    // Code resizing the container alone (the window keeps its size).
    box->removeWidget(container);
    // The container has just left the Qt layout, which would otherwise set its geometry again.
    container->setGeometry(0, 0, 100, 50);
    QCoreApplication::sendPostedEvents();
    // The window did not change size, so the container's own resize must have led to the pass: 100
    // - 2 - 4 = 94 and 50 - 1 - 3 = 46.
    EXPECT_EQ(child->geometry(), QRect(2, 1, 94, 46));
}
