/*
 * Declares a constraint that stands for a list of constraints and plays two roles: towards the
 * chain it is one more LCConstraint, towards its children it is the delegate they report to. Steps
 * go down through forEachChild(), while requests for a new attribute go up through the inherited
 * delegate.
 */
#pragma once
#include "layout/LCConstraint.h"

#include <vector>

// A group of constraints that forwards every chain step to its children.
class LCCompositeConstraint : public LCConstraint, public LCConstraintDelegate {
public:
    // Keeps a copy of the list and becomes the delegate of every child.
    static std::shared_ptr<LCCompositeConstraint> create(std::vector<LCConstraintPtr> children);

    const std::vector<LCConstraintPtr>& childConstraints() const { return children_; }
    const LCKey& lc_key() const { return key_; }

    LCConstraintPtr addConstraintWithLayoutAttribute(std::int64_t attribute) override;
    LCConstraintPtr multipliedBy(double multiplier) override;
    LCConstraintPtr dividedBy(double divider) override;
    LCConstraintPtr priority(float priority) override;
    LCConstraintPtr equalToWithRelation(const LCValue& value, std::int64_t relation) override;
    // Child n gets the key "key[n]".
    LCConstraintPtr key(const LCKey& key) override;
    void setInsets(LCEdgeInsets insets) override;
    void setInset(double inset) override;
    void setSizeOffset(QSizeF offset) override;
    void setCenterOffset(QPointF offset) override;
    void setOffset(double offset) override;
    LCConstraintPtr animator() override;
    void activate() override;
    void deactivate() override;
    void install() override;
    void uninstall() override;

    void constraintShouldBeReplacedWithConstraint(LCConstraint* constraint,
                                                  const LCConstraintPtr& replacement) override;
    LCConstraintPtr constraintAddConstraintWithLayoutAttribute(LCConstraint* constraint,
                                                               std::int64_t attribute) override;

private:
    // Private so that objects come from create(): self() needs a shared_ptr owner.
    LCCompositeConstraint() = default;
    template <class F> void forEachChild(F&& f) {
        // The copy keeps the loop valid and the visited children alive while children_ changes; a
        // child put in during the loop isn't visited by it.
        const std::vector<LCConstraintPtr> copy = children_; // children may be replaced
        for (const LCConstraintPtr& c : copy)
            f(*c);
    }
    LCConstraintPtr self() { return shared_from_this(); }

    // The group's own key, without an index; the children hold the indexed ones.
    LCKey key_;
    // Order matters, since key() numbers the children by position.
    std::vector<LCConstraintPtr> children_;
};
