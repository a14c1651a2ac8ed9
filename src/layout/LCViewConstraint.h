#pragma once
#include "layout/LCConstraint.h"
#include "layout/LCLayoutConstraint.h"
#include "layout/LCViewAttribute.h"

#include <vector>

// One constraint between two view attributes: described, related, installed as one platform
// constraint on the right view, uninstalled and possibly installed again.
class LCViewConstraint : public LCConstraint {
public:
    static std::shared_ptr<LCViewConstraint> create(LCViewAttributePtr firstViewAttribute);
    // Same first attribute, constant, relation, priority, multiplier and delegate; not the
    // second attribute, the key or the animator flag.
    std::shared_ptr<LCViewConstraint> copy() const;

    const LCViewAttributePtr& firstViewAttribute() const { return first_; }
    const LCViewAttributePtr& secondViewAttribute() const { return second_; }
    // A view becomes that view's attribute of the first attribute's number; a view attribute
    // is kept; a boxed value sets the constant; anything else is ignored.
    void setSecondViewAttribute(const LCValue& value);

    bool hasLayoutRelation() const { return hasLayoutRelation_; }
    bool useAnimator() const { return useAnimator_; }
    float layoutPriority() const { return priority_; }
    std::int64_t layoutRelation() const { return relation_; }
    void setLayoutRelation(std::int64_t relation);
    double layoutMultiplier() const { return multiplier_; }
    double layoutConstant() const { return constant_; }
    // Stores the constant and writes it at once to the installed platform constraint.
    void setLayoutConstant(double constant);
    const LCKey& lc_key() const { return key_; }
    QWidget* installedView() const { return installedView_; }
    LCLayoutConstraintPtr layoutConstraint() const { return layoutConstraint_; }

    bool supportsActiveProperty() const { return layoutConstraint_ != nullptr; }
    bool isActive() const;
    bool hasBeenInstalled() const { return layoutConstraint_ && isActive(); }

    static std::vector<std::shared_ptr<LCViewConstraint>>
    installedConstraintsForView(QWidget* view);

    LCConstraintPtr addConstraintWithLayoutAttribute(std::int64_t attribute) override;
    LCConstraintPtr multipliedBy(double multiplier) override;
    LCConstraintPtr dividedBy(double divider) override;
    LCConstraintPtr priority(float priority) override;
    LCConstraintPtr equalToWithRelation(const LCValue& value, std::int64_t relation) override;
    LCConstraintPtr key(const LCKey& key) override;
    void setInsets(LCEdgeInsets insets) override;
    void setInset(double inset) override;
    void setSizeOffset(QSizeF offset) override;
    void setCenterOffset(QPointF offset) override;
    void setOffset(double offset) override;
    LCConstraintPtr animator() override;
    void activate() override { install(); }
    void deactivate() override { uninstall(); }
    void install() override;
    void uninstall() override;

private:
    explicit LCViewConstraint(LCViewAttributePtr first) : first_(std::move(first)) {}
    LCLayoutConstraintPtr layoutConstraintSimilarTo(QWidget* host,
                                                    const LCLayoutConstraint& made) const;

    bool hasLayoutRelation_ = false;
    bool useAnimator_ = false;
    float priority_ = 1000;
    LCViewAttributePtr first_;
    LCViewAttributePtr second_;
    QPointer<QWidget> installedView_;
    // Held while deactivated too, so installing again reactivates the same constraint.
    LCLayoutConstraintPtr layoutConstraint_;
    std::int64_t relation_ = 0;
    double multiplier_ = 1.0;
    double constant_ = 0;
    LCKey key_;
};

using LCViewConstraintPtr = std::shared_ptr<LCViewConstraint>;
