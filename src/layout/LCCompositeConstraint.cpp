/*
 * Lets several constraints be handled as one: a step called on the group is repeated on its
 * children, and the group itself is returned, so the chain goes on for all of them. The group is
 * also its children's delegate, so they turn to it for replacements and further attributes, and a
 * request for an attribute travels on to the group's own delegate. Children refer to the group
 * weakly, so something else has to keep it alive.
 */
#include "layout/LCCompositeConstraint.h"

#include <algorithm>

std::shared_ptr<LCCompositeConstraint>
LCCompositeConstraint::create(std::vector<LCConstraintPtr> children) {
    auto composite = std::shared_ptr<LCCompositeConstraint>(new LCCompositeConstraint);
    composite->children_ = std::move(children);
    // This waits until the shared_ptr exists, because a weak delegate can't be made from a bare
    // object. It overwrites a child's former delegate, so later requests from that child come
    // here.
    for (const LCConstraintPtr& c : composite->children_)
        c->delegate = composite;
    return composite;
}

LCConstraintPtr LCCompositeConstraint::addConstraintWithLayoutAttribute(std::int64_t attribute) {
    // The call appends the new constraint to children_; its result is dropped so that the next
    // step applies to the whole group.
    constraintAddConstraintWithLayoutAttribute(this, attribute);
    return self();
}

LCConstraintPtr LCCompositeConstraint::multipliedBy(double multiplier) {
    forEachChild([&](LCConstraint& c) { c.multipliedBy(multiplier); });
    return self();
}

LCConstraintPtr LCCompositeConstraint::dividedBy(double divider) {
    forEachChild([&](LCConstraint& c) { c.dividedBy(divider); });
    return self();
}

LCConstraintPtr LCCompositeConstraint::priority(float priority) {
    forEachChild([&](LCConstraint& c) { c.priority(priority); });
    return self();
}

LCConstraintPtr LCCompositeConstraint::equalToWithRelation(const LCValue& value,
                                                           std::int64_t relation) {
    forEachChild([&](LCConstraint& c) { c.equalToWithRelation(value, relation); });
    return self();
}

LCConstraintPtr LCCompositeConstraint::key(const LCKey& key) {
    key_ = key;
    const std::string base = key ? *key : std::string("(null)");
    // With key "box" and two children, the children get "box[0]" and "box[1]"; a nested group
    // builds on that, giving "box[0][0]" and so on.
    for (size_t i = 0; i < children_.size(); ++i)
        children_[i]->key(base + "[" + std::to_string(i) + "]");
    return self();
}

void LCCompositeConstraint::setInsets(LCEdgeInsets insets) {
    forEachChild([&](LCConstraint& c) { c.setInsets(insets); });
}
void LCCompositeConstraint::setInset(double inset) {
    forEachChild([&](LCConstraint& c) { c.setInset(inset); });
}
void LCCompositeConstraint::setSizeOffset(QSizeF offset) {
    forEachChild([&](LCConstraint& c) { c.setSizeOffset(offset); });
}
void LCCompositeConstraint::setCenterOffset(QPointF offset) {
    forEachChild([&](LCConstraint& c) { c.setCenterOffset(offset); });
}
void LCCompositeConstraint::setOffset(double offset) {
    forEachChild([&](LCConstraint& c) { c.setOffset(offset); });
}
LCConstraintPtr LCCompositeConstraint::animator() {
    forEachChild([&](LCConstraint& c) { c.animator(); });
    return self();
}
void LCCompositeConstraint::activate() {
    forEachChild([&](LCConstraint& c) { c.activate(); });
}
void LCCompositeConstraint::deactivate() {
    forEachChild([&](LCConstraint& c) { c.deactivate(); });
}
void LCCompositeConstraint::install() {
    forEachChild([&](LCConstraint& c) {
        // The flag must be handed down before the child's install(), as the caller sets it on the
        // group alone.
        c.updateExisting = updateExisting;
        c.install();
    });
}
void LCCompositeConstraint::uninstall() {
    forEachChild([&](LCConstraint& c) { c.uninstall(); });
}

void LCCompositeConstraint::constraintShouldBeReplacedWithConstraint(
    LCConstraint* constraint, const LCConstraintPtr& replacement) {
    auto it =
        std::find_if(children_.begin(), children_.end(),
                     [constraint](const LCConstraintPtr& c) { return c.get() == constraint; });
    // The replacement takes the same position; a constraint that isn't in the list changes
    // nothing.
    if (it != children_.end()) *it = replacement;
}

LCConstraintPtr
LCCompositeConstraint::constraintAddConstraintWithLayoutAttribute(LCConstraint*,
                                                                  std::int64_t attribute) {
    auto d = delegate.lock();
    if (!d) return nullptr;
    // Passing this instead of the asking child tells the maker that a group wants the constraint.
    // The maker then neither lists it nor sets its delegate, so both are done here.
    LCConstraintPtr added = d->constraintAddConstraintWithLayoutAttribute(this, attribute);
    if (!added) return nullptr;
    added->delegate = std::static_pointer_cast<LCCompositeConstraint>(shared_from_this());
    children_.push_back(added);
    return added;
}
