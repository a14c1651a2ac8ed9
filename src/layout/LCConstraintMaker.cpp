/*
 * Collects the constraints described for one view and installs them together. Attribute steps add
 * entries to constraints_, and the maker is the delegate of those entries, so a chained attribute
 * can swap a single constraint for a composite in the same place. install() then takes the
 * finished list and leaves the maker empty. Delegates are weak, so the maker must outlive the
 * description.
 */
#include "layout/LCConstraintMaker.h"

#include "layout/LCCompositeConstraint.h"
#include "layout/LCView.h"
#include "layout/LCViewConstraint.h"

#include <algorithm>

std::shared_ptr<LCConstraintMaker> LCConstraintMaker::create(QWidget* view) {
    return std::shared_ptr<LCConstraintMaker>(new LCConstraintMaker(view));
}

LCConstraintPtr LCConstraintMaker::addConstraintWithLayoutAttribute(std::int64_t attribute) {
    return constraintAddConstraintWithLayoutAttribute(nullptr, attribute);
}

LCConstraintPtr
LCConstraintMaker::constraintAddConstraintWithLayoutAttribute(LCConstraint* constraint,
                                                              std::int64_t attribute) {
    auto added = LCViewConstraint::create(std::make_shared<LCViewAttribute>(view_, attribute));
    if (auto* single = dynamic_cast<LCViewConstraint*>(constraint)) {
        // A chain such as left then top: both go into one composite in the first's place.
        auto composite = LCCompositeConstraint::create(
            {std::static_pointer_cast<LCViewConstraint>(single->shared_from_this()), added});
        // create() has made the composite the delegate of both constraints; the composite in turn
        // needs the maker, or a third attribute in the chain would find no delegate and be lost.
        composite->delegate = shared_from_this();
        constraintShouldBeReplacedWithConstraint(constraint, composite);
        return composite;
    }
    if (!constraint) {
        added->delegate = shared_from_this();
        constraints_.push_back(added);
    }
    return added; // a composite asked: it adopts the new constraint
}

LCConstraintPtr LCConstraintMaker::addConstraintWithAttributes(std::uint64_t mask) {
    // Children follow this order whatever the mask. Mask 30 is 2 + 4 + 8 + 16, so it selects
    // attributes 1 to 4; bits outside 1 to 11 are ignored, and a mask of 0 gives an empty
    // composite.
    static const std::int64_t order[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    std::vector<LCConstraintPtr> children;
    LCView view(view_);
    for (std::int64_t attribute : order)
        if (mask & (std::uint64_t(1) << attribute))
            children.push_back(LCViewConstraint::create(view.lc_attribute(attribute)));
    auto composite = LCCompositeConstraint::create(std::move(children));
    composite->delegate = shared_from_this();
    constraints_.push_back(composite);
    return composite;
}

LCConstraintPtr LCConstraintMaker::group(const std::function<void()>& callback) {
    // Entries from this index on were added by the callback. The composite isn't listed itself,
    // because its members already are and install() would reach them twice.
    const size_t before = constraints_.size();
    if (callback) callback();
    std::vector<LCConstraintPtr> added(constraints_.begin() + std::ptrdiff_t(before),
                                       constraints_.end());
    auto composite = LCCompositeConstraint::create(std::move(added));
    composite->delegate = shared_from_this();
    return composite;
}

std::vector<LCConstraintPtr> LCConstraintMaker::install() {
    // Old constraints go first, so that the ones installed below aren't removed with them.
    if (removeExisting) {
        for (const auto& c : LCViewConstraint::installedConstraintsForView(view_))
            c->uninstall();
    }
    std::vector<LCConstraintPtr> installed = constraints_;
    for (const LCConstraintPtr& c : installed) {
        c->updateExisting = updateExisting;
        c->install();
    }
    // Without this, a second install() would install the same constraints again.
    constraints_.clear();
    return installed;
}

void LCConstraintMaker::constraintShouldBeReplacedWithConstraint(
    LCConstraint* constraint, const LCConstraintPtr& replacement) {
    auto it =
        std::find_if(constraints_.begin(), constraints_.end(),
                     [constraint](const LCConstraintPtr& c) { return c.get() == constraint; });
    if (it != constraints_.end()) *it = replacement;
}
