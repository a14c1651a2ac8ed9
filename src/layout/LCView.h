#pragma once
#include "layout/LCConstraintMaker.h"
#include "layout/LCViewAttribute.h"
#include "layout/LCViewConstraint.h"

#include <QPointer>

#include <functional>
#include <vector>

class QWidget;

// The builder's operations on a view: a small handle over any QWidget (its state lives on the
// widget), so plain Qt widgets get the lc_ calls:
//     LCView(label).lc_makeConstraints([&](LCConstraintMaker& make) {
//         make.edges()->equalTo(parent)->insets({5, 6, 7, 8});
//     });
class LCView {
public:
    using Block = std::function<void(LCConstraintMaker&)>;

    LCView(QWidget* view) : view_(view) {}
    QWidget* view() const { return view_; }

    // Turns off the view's autoresizing-mask translation, runs the block with a maker for the
    // view and installs what it described; answers the installed top-level constraints.
    std::vector<LCConstraintPtr> lc_makeConstraints(const Block& block);
    // As above, changing the constant of a similar installed constraint instead of adding one.
    std::vector<LCConstraintPtr> lc_updateConstraints(const Block& block);
    // As above, after uninstalling every constraint whose first view is this view.
    std::vector<LCConstraintPtr> lc_remakeConstraints(const Block& block);

    LCViewAttributePtr lc_left() const { return lc_attribute(1); }
    LCViewAttributePtr lc_top() const { return lc_attribute(3); }
    LCViewAttributePtr lc_right() const { return lc_attribute(2); }
    LCViewAttributePtr lc_bottom() const { return lc_attribute(4); }
    LCViewAttributePtr lc_leading() const { return lc_attribute(5); }
    LCViewAttributePtr lc_trailing() const { return lc_attribute(6); }
    LCViewAttributePtr lc_width() const { return lc_attribute(7); }
    LCViewAttributePtr lc_height() const { return lc_attribute(8); }
    LCViewAttributePtr lc_centerX() const { return lc_attribute(9); }
    LCViewAttributePtr lc_centerY() const { return lc_attribute(10); }
    LCViewAttributePtr lc_baseline() const { return lc_attribute(11); }
    LCViewAttributePtr lc_attribute(std::int64_t attribute) const;

    LCKey lc_key() const;
    void setLc_key(LCKey key);
    // The nearest ancestor of `other` (or `other` itself) that is also an ancestor of this
    // view (or this view); nullptr when none.
    QWidget* lc_closestCommonSuperview(QWidget* other) const;
    // The installed view constraints whose first view is this view.
    std::vector<LCViewConstraintPtr> lc_installedConstraints() const;

private:
    std::vector<LCConstraintPtr> run(const Block& block, bool update, bool remove);
    QPointer<QWidget> view_;
};
