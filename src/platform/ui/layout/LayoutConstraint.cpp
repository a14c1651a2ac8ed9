/*
 * Checks, builds, changes and describes single layout constraints of the form first.attribute
 * relation second.attribute * multiplier + constant. A description is checked before an object is
 * made, so a refused one yields a log line and a null pointer. Activating a constraint installs it
 * on a host view through View, and later changes to its constant or priority ask that host for a
 * new layout. The text form used in logs comes from a replaceable provider shared by the whole
 * program.
 */
#include "platform/ui/layout/LayoutConstraint.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/NumberText.h"
#include "platform/ui/layout/View.h"

#include <cmath>

namespace qx::ui {
namespace {

// The single slot for the provider, built on first use so it is ready even for calls made during
// static initialization.
LayoutConstraint::DescriptionProvider& provider() {
    static LayoutConstraint::DescriptionProvider p;
    return p;
}

// Whatever is not listed counts as vertical, so callers check the attribute's range first.
bool isHorizontal(LayoutAttribute a) {
    switch (a) {
    case LayoutAttribute::Left:
    case LayoutAttribute::Right:
    case LayoutAttribute::Leading:
    case LayoutAttribute::Trailing:
    case LayoutAttribute::CenterX:
    case LayoutAttribute::Width:
        return true;
    default:
        return false;
    }
}

// Why the description cannot be a constraint, or nullptr.
const char* invalidReason(QWidget* view1, LayoutAttribute a1, QWidget* view2, LayoutAttribute a2,
                          double multiplier, double constant) {
    // Attributes are compared as numbers because a caller may have cast any integer to the enum.
    // The range checks come first, since the later tests assume real attributes. Zero is accepted
    // only for the second attribute, where it stands for none.
    const auto n1 = std::int64_t(a1), n2 = std::int64_t(a2);
    if (!view1) return "no first item";
    if (n1 < 1 || n1 > 11) return "the first attribute is not a layout attribute";
    if (n2 < 0 || n2 > 11) return "the second attribute is not a layout attribute";
    // Rejects NaN and infinity before either can enter the layout arithmetic.
    if (!std::isfinite(multiplier) || !std::isfinite(constant))
        return "multiplier and constant must be finite";
    if (!view2 && a2 != LayoutAttribute::NotAnAttribute)
        return "a second attribute needs a second item";
    if (view2 && a2 == LayoutAttribute::NotAnAttribute)
        return "a second item needs a second attribute";
    // With no second item, width == 20 is complete, but left == 20 has nothing to be measured
    // from.
    if (!view2 && !isSizeAttribute(a1))
        return "a position cannot equal a constant: it needs a second item";
    if (view2) {
        if (isSizeAttribute(a1) != isSizeAttribute(a2))
            return "a position and a size cannot be related";
        // Sizes may relate across axes (aspect ratios); positions may not.
        if (!isSizeAttribute(a1) && isHorizontal(a1) != isHorizontal(a2))
            return "the positions lie on different axes";
        // Multiplying by 0 cancels the second item's term. A size may still end up equal to the
        // constant, a position may not.
        if (multiplier == 0 && !isSizeAttribute(a1))
            return "a zero multiplier makes a position equal to a constant";
    }
    return nullptr;
}

} // namespace

// The enum's value is the index, so the table must stay in the enum's order. Values outside 0 to
// 11 give "?", which matters because refused descriptions are logged with their unchecked
// attributes.
const char* layoutAttributeName(LayoutAttribute a) {
    static const char* const names[] = {"notAnAttribute", "left",    "right",    "top",
                                        "bottom",         "leading", "trailing", "width",
                                        "height",         "centerX", "centerY",  "baseline"};
    const auto n = std::int64_t(a);
    return n >= 0 && n <= 11 ? names[n] : "?";
}

bool isSizeAttribute(LayoutAttribute a) {
    return a == LayoutAttribute::Width || a == LayoutAttribute::Height;
}

LayoutConstraint::LayoutConstraint(QWidget* view1, LayoutAttribute attr1, LayoutRelation relation,
                                   QWidget* view2, LayoutAttribute attr2, double multiplier,
                                   double constant)
    : firstItem_(view1), secondItem_(view2), firstAttribute_(attr1), secondAttribute_(attr2),
      relation_(relation), multiplier_(multiplier), constant_(constant) {}

LayoutConstraint::~LayoutConstraint() = default;

bool LayoutConstraint::isValidDescription(QWidget* view1, LayoutAttribute attr1,
                                          LayoutRelation relation, QWidget* view2,
                                          LayoutAttribute attr2, double multiplier,
                                          double constant) {
    const auto r = std::int64_t(relation);
    // The relation is tested here because invalidReason does not receive it; a bad relation is
    // reported ahead of any other fault.
    const char* reason = (r < -1 || r > 1)
                             ? "the relation is not -1, 0 or 1"
                             : invalidReason(view1, attr1, view2, attr2, multiplier, constant);
    if (reason) {
        Log::format("Layout: refused constraint %s.%s with %s.%s: %s",
                    view1 ? view1->metaObject()->className() : "nil", layoutAttributeName(attr1),
                    view2 ? view2->metaObject()->className() : "nil", layoutAttributeName(attr2),
                    reason);
        return false;
    }
    return true;
}

std::shared_ptr<LayoutConstraint>
LayoutConstraint::constraintWithItem(QWidget* view1, LayoutAttribute attr1, LayoutRelation relation,
                                     QWidget* view2, LayoutAttribute attr2, double multiplier,
                                     double constant) {
    if (!isValidDescription(view1, attr1, relation, view2, attr2, multiplier, constant))
        return nullptr;
    // Held by a shared_ptr from the start, because setActive calls shared_from_this.
    return std::shared_ptr<LayoutConstraint>(
        new LayoutConstraint(view1, attr1, relation, view2, attr2, multiplier, constant));
}

// The revision goes up even with no host, so a change made while uninstalled still shows in the
// number; only an installed constraint asks for layout.
void LayoutConstraint::changed() {
    ++revision_;
    if (owner_) {
        View::noteLayoutChange();
        View::setNeedsLayout(owner_);
    }
}

void LayoutConstraint::setConstant(double constant) {
    // NaN must be stopped here: it equals nothing, itself included, so the equality test below
    // would never filter it out.
    if (!std::isfinite(constant)) {
        Log::write("Layout: a constraint's constant must be finite; kept the old one");
        return;
    }
    // Setting the same value again costs no layout pass and leaves the revision alone.
    if (constant == constant_) return;
    constant_ = constant;
    changed();
}

void LayoutConstraint::setPriority(LayoutPriority priority) {
    if (!std::isfinite(priority) || priority < 1 || priority > 1000) {
        Log::write("Layout: a priority must lie between 1 and 1000; kept the old one");
        return;
    }
    if (priority == priority_) return;
    // Only crossing the required boundary is refused, and only while installed: a change between
    // two optional priorities passes, and an inactive constraint may cross freely.
    if (owner_ && active_ &&
        ((priority == LayoutPriorityRequired) != (priority_ == LayoutPriorityRequired))) {
        Log::write("Layout: an installed constraint cannot change to or from required; "
                   "kept the old priority");
        return;
    }
    priority_ = priority;
    changed();
}

void LayoutConstraint::setActive(bool active) {
    // Repeating the current state does nothing, with one exception: a constraint marked active
    // that has no host goes on and is installed again.
    if (active == active_ && (!active || owner_)) return;
    // Keeps this object alive through the removal, as the host may hold the last other reference
    // and active_ is still written afterwards.
    auto self = shared_from_this();
    if (!active) {
        if (owner_) View::removeConstraint(owner_, self);
        active_ = false;
        return;
    }
    // A constraint between two views goes on their closest common ancestor; one with a single
    // item, such as a fixed width, goes on that view itself.
    QWidget* host =
        secondItem_ ? View::closestCommonAncestor(firstItem_, secondItem_) : firstItem_.data();
    // The constraint stays as it was, so activation can be tried again once the views share an
    // ancestor.
    if (!host) {
        Log::format("Layout: cannot activate %s: its items share no ancestor",
                    description().c_str());
        return;
    }
    View::addConstraint(host, self);
}

std::string LayoutConstraint::description() const {
    // A provider that calls description() on the same constraint would come straight back here
    // without end.
    if (const DescriptionProvider& p = provider()) return p(*this);
    return defaultDescription();
}

// An empty provider brings the default text back.
void LayoutConstraint::setDescriptionProvider(DescriptionProvider p) {
    provider() = std::move(p);
}

// Builds text such as <QLabel:title.width == QFrame.height * 1.5 - 8 @750>. A multiplier of 1, a
// constant of 0 beside a second item and a required priority are left out.
std::string LayoutConstraint::defaultDescription() const {
    auto name = [](const QWidget* w) {
        if (!w) return std::string("nil");
        std::string n = w->metaObject()->className();
        if (!w->objectName().isEmpty()) n += ":" + w->objectName().toStdString();
        return n;
    };
    std::string text = "<" + name(firstItem_) + "." + layoutAttributeName(firstAttribute_);
    text += relation_ == LayoutRelation::Equal             ? " == "
            : relation_ == LayoutRelation::LessThanOrEqual ? " <= "
                                                           : " >= ";
    if (secondItem_) {
        text += name(secondItem_) + "." + layoutAttributeName(secondAttribute_);
        if (multiplier_ != 1) text += " * " + numtext::formatShortest(multiplier_);
        // The sign becomes the operator and the number is written without it, so -8 reads " - 8"
        // rather than " + -8".
        if (constant_ != 0)
            text += (constant_ < 0 ? " - " : " + ") + numtext::formatShortest(std::fabs(constant_));
    } else {
        // With no second item the constant is the whole right side, so it is written even when it
        // is 0.
        text += numtext::formatShortest(constant_);
    }
    if (priority_ != LayoutPriorityRequired) text += " @" + numtext::formatShortest(priority_);
    return text + ">";
}

} // namespace qx::ui
