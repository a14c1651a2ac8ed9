#pragma once
#include "layout/LCConstraint.h"
#include "platform/ui/layout/LayoutConstraint.h"

// A platform layout constraint made by the builder: it also carries the builder's key, which
// the descriptions show and by which the builder recognises its own constraints.
class LCLayoutConstraint : public qx::ui::LayoutConstraint {
public:
    // nullptr (logged) when the description makes no constraint.
    static std::shared_ptr<LCLayoutConstraint>
    constraintWithItem(QWidget* view1, qx::ui::LayoutAttribute attr1,
                       qx::ui::LayoutRelation relation, QWidget* view2,
                       qx::ui::LayoutAttribute attr2, double multiplier, double constant);

    const LCKey& lc_key() const { return key_; }
    void setLc_key(LCKey key) { key_ = std::move(key); }

private:
    using LayoutConstraint::LayoutConstraint;
    LCKey key_;
};

using LCLayoutConstraintPtr = std::shared_ptr<LCLayoutConstraint>;
