/*
 * Creates the builder's platform constraints, first making sure that the debug descriptions are in
 * place and then checking the description, so that an invalid one yields nullptr before an object
 * is built. Callers must therefore test the result.
 */
#include "layout/LCLayoutConstraint.h"

#include "layout/LCDebugAdditions.h"

using namespace qx::ui;

std::shared_ptr<LCLayoutConstraint>
LCLayoutConstraint::constraintWithItem(QWidget* view1, LayoutAttribute attr1,
                                       LayoutRelation relation, QWidget* view2,
                                       LayoutAttribute attr2, double multiplier, double constant) {
    LCDebugAdditions::install();
    if (!isValidDescription(view1, attr1, relation, view2, attr2, multiplier, constant))
        return nullptr;
    return std::shared_ptr<LCLayoutConstraint>(
        new LCLayoutConstraint(view1, attr1, relation, view2, attr2, multiplier, constant));
}
