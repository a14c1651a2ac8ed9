/*
 * Collects the parts of one constraint through chained calls, then turns them into one platform
 * constraint on a host view. Until install succeeds, the steps just store values; install reads
 * them, picks the host and either adds a new constraint or, when updating, passes the constant to
 * a similar one. Once layoutConstraint_ is set, constant changes are written through, and install
 * and uninstall switch that constraint on and off. The LCViewState of the first view records what
 * is installed.
 */
#include "layout/LCViewConstraint.h"

#include "layout/LCCompositeConstraint.h"
#include "layout/LCView.h"
#include "layout/LCViewState.h"
#include "platform/foundation/Log.h"
#include "platform/ui/layout/View.h"

#include <cmath>

using namespace qx::ui;

// The constructor is private, which std::make_shared could not reach.
std::shared_ptr<LCViewConstraint> LCViewConstraint::create(LCViewAttributePtr first) {
    return std::shared_ptr<LCViewConstraint>(new LCViewConstraint(std::move(first)));
}

// The copy counts as having a relation even if this constraint was never given one, because
// setLayoutRelation raises the flag.
std::shared_ptr<LCViewConstraint> LCViewConstraint::copy() const {
    auto c = create(first_);
    c->setLayoutConstant(constant_);
    c->setLayoutRelation(relation_);
    c->priority_ = priority_;
    c->multiplier_ = multiplier_;
    c->delegate = delegate;
    return c;
}

// A boxed value leaves second_ untouched, so a width equal to 10 stays a plain constant with no
// second item. Kinds None, List and Object change nothing.
void LCViewConstraint::setSecondViewAttribute(const LCValue& value) {
    if (value.isBoxedValue())
        setLayoutConstantWithValue(value);
    else if (value.kind() == LCValue::Kind::View)
        second_ = std::make_shared<LCViewAttribute>(value.view(), first_->layoutAttribute());
    else if (value.kind() == LCValue::Kind::ViewAttribute)
        second_ = value.viewAttribute();
}

// Zero is also the default relation, so the flag is what tells a chosen relation from an unset
// one.
void LCViewConstraint::setLayoutRelation(std::int64_t relation) {
    relation_ = relation;
    hasLayoutRelation_ = true;
}

// Written to the installed constraint at once (the animator flag changes nothing here:
// constant changes take effect at the next layout pass either way).
void LCViewConstraint::setLayoutConstant(double constant) {
    constant_ = constant;
    if (layoutConstraint_) layoutConstraint_->setConstant(constant);
}

// Answers true while there is no platform constraint yet, which is why hasBeenInstalled tests the
// pointer as well.
bool LCViewConstraint::isActive() const {
    return !supportsActiveProperty() || layoutConstraint_->isActive();
}

std::vector<LCViewConstraintPtr> LCViewConstraint::installedConstraintsForView(QWidget* view) {
    const LCViewState* s = LCViewState::of(view);
    return s ? s->installed() : std::vector<LCViewConstraintPtr>{};
}

LCConstraintPtr LCViewConstraint::addConstraintWithLayoutAttribute(std::int64_t attribute) {
    auto d = delegate.lock();
    if (!d) {
        qx::Log::write("LCViewConstraint: no maker to add an attribute to (used after install)");
        return shared_from_this();
    }
    return d->constraintAddConstraintWithLayoutAttribute(this, attribute);
}

// Read when install builds the platform constraint; a later change does not reach one that already
// exists.
LCConstraintPtr LCViewConstraint::multipliedBy(double multiplier) {
    multiplier_ = multiplier;
    return shared_from_this();
}

LCConstraintPtr LCViewConstraint::dividedBy(double divider) {
    multiplier_ = 1.0 / divider;
    return shared_from_this();
}

LCConstraintPtr LCViewConstraint::priority(float priority) {
    priority_ = priority;
    return shared_from_this();
}

// A single value changes this constraint and returns it. A list leaves this one as it was, makes a
// copy per element and returns a composite, so the chain must go on with the returned object.
LCConstraintPtr LCViewConstraint::equalToWithRelation(const LCValue& value, std::int64_t relation) {
    if (value.kind() != LCValue::Kind::List) {
        setLayoutRelation(relation);
        setSecondViewAttribute(value);
        return shared_from_this();
    }
    std::vector<LCConstraintPtr> children;
    for (const LCValue& element : value.list()) {
        auto c = copy();
        c->setLayoutRelation(relation);
        c->setSecondViewAttribute(element);
        children.push_back(c);
    }
    auto composite = LCCompositeConstraint::create(std::move(children));
    composite->delegate = delegate;
    // The delegate is told to swap this constraint for the composite, since the children now carry
    // the relation.
    if (auto d = delegate.lock()) d->constraintShouldBeReplacedWithConstraint(this, composite);
    return composite;
}

LCConstraintPtr LCViewConstraint::key(const LCKey& key) {
    key_ = key;
    return shared_from_this();
}

// Right and bottom are negated so that a positive inset moves those edges inwards: {5, 6, 7, 8}
// gives top 5, left 6, bottom -7 and right -8.
void LCViewConstraint::setInsets(LCEdgeInsets insets) {
    switch (first_->layoutAttribute()) {
    case 1: // left
    case 5: // leading
        setLayoutConstant(insets.left);
        break;
    case 2: // right
    case 6: // trailing
        setLayoutConstant(-insets.right);
        break;
    case 3:
        setLayoutConstant(insets.top);
        break;
    case 4:
        setLayoutConstant(-insets.bottom);
        break;
    default:
        break; // sizes, centres and the baseline keep their constant
    }
}

void LCViewConstraint::setInset(double inset) {
    setInsets({inset, inset, inset, inset});
}

// Attributes other than width and height ignore the call, so one size can be handed to a mixed
// group of constraints.
void LCViewConstraint::setSizeOffset(QSizeF offset) {
    if (first_->layoutAttribute() == 7)
        setLayoutConstant(offset.width());
    else if (first_->layoutAttribute() == 8)
        setLayoutConstant(offset.height());
}

void LCViewConstraint::setCenterOffset(QPointF offset) {
    if (first_->layoutAttribute() == 9)
        setLayoutConstant(offset.x());
    else if (first_->layoutAttribute() == 10)
        setLayoutConstant(offset.y());
}

// Unlike the inset, size and centre setters, this applies whatever the first attribute is.
void LCViewConstraint::setOffset(double offset) {
    setLayoutConstant(offset);
}

LCConstraintPtr LCViewConstraint::animator() {
    useAnimator_ = true;
    return shared_from_this();
}

LCLayoutConstraintPtr
LCViewConstraint::layoutConstraintSimilarTo(QWidget* host, const LCLayoutConstraint& made) const {
    // Searched from the end of the list. The constant is left out of the comparison because it is
    // what an update changes; the priority is included, so an update with a different priority
    // finds no match and adds a second constraint.
    const std::vector<LayoutConstraintPtr> list = View::constraints(host);
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        auto existing = std::dynamic_pointer_cast<LCLayoutConstraint>(*it);
        if (!existing) continue;
        if (existing->firstItem() == made.firstItem() &&
            existing->secondItem() == made.secondItem() &&
            existing->firstAttribute() == made.firstAttribute() &&
            existing->secondAttribute() == made.secondAttribute() &&
            existing->relation() == made.relation() &&
            existing->multiplier() == made.multiplier() && existing->priority() == made.priority())
            return existing;
    }
    return nullptr;
}

void LCViewConstraint::install() {
    if (hasBeenInstalled()) return;
    auto self = std::static_pointer_cast<LCViewConstraint>(shared_from_this());
    QWidget* firstView = first_->view();
    if (supportsActiveProperty()) {
        layoutConstraint_->setActive(true); // logged when its views share no ancestor now
        // Activation can fail, so the constraint is recorded only once it is really active.
        if (firstView && layoutConstraint_->isActive())
            LCViewState::ensure(firstView)->addInstalled(self);
        return;
    }
    if (!firstView) {
        qx::Log::write("LCViewConstraint: the view of the constraint is gone; nothing installed");
        return;
    }
    QWidget* secondItem = second_ ? second_->item() : nullptr;
    std::int64_t secondAttribute = second_ ? second_->layoutAttribute() : 0;
    // A position with no second view is taken relative to the superview's same attribute: left
    // with offset 10 means the superview's left plus 10. A size keeps no second item and attribute
    // 0.
    if (!first_->isSizeAttribute() && !second_) {
        secondItem = firstView->parentWidget();
        secondAttribute = first_->layoutAttribute();
    }
    auto made = LCLayoutConstraint::constraintWithItem(
        firstView, LayoutAttribute(first_->layoutAttribute()), LayoutRelation(relation_),
        secondItem, LayoutAttribute(secondAttribute), multiplier_, constant_);
    if (!made) return; // logged by the factory (no superview, a second view gone, ...)
    made->setPriority(priority_);
    made->setLc_key(key_);

    // With an explicit second view the host is the closest common ancestor, even for sizes. A lone
    // size sits on the view itself, and a position against the implied superview sits on that
    // superview.
    QWidget* host = nullptr;
    if (second_ && second_->view())
        host = LCView(firstView).lc_closestCommonSuperview(second_->view());
    else if (first_->isSizeAttribute())
        host = firstView;
    else
        host = firstView->parentWidget();
    if (!host) {
        qx::Log::format("LCViewConstraint: %s has no common superview; nothing installed",
                        made->description().c_str());
        return;
    }
    installedView_ = host;

    if (updateExisting) {
        // The existing constraint takes the new constant and is adopted here, made is dropped, and
        // self is not added to the installed set on this path.
        if (auto existing = layoutConstraintSimilarTo(host, *made)) {
            existing->setConstant(made->constant());
            layoutConstraint_ = existing;
            return;
        }
    }
    View::addConstraint(host, made);
    layoutConstraint_ = made;
    // The state holds a shared pointer, so the constraint stays alive after the maker is gone,
    // until uninstall removes it.
    LCViewState::ensure(firstView)->addInstalled(self);
}

void LCViewConstraint::uninstall() {
    if (supportsActiveProperty()) layoutConstraint_->setActive(false);
    // Must stay the last step: removing the entry may release the last reference to this object.
    if (LCViewState* s = LCViewState::of(first_->view())) s->removeInstalled(this);
}
