/*
 * Applies constraints to a list of widgets at once, through LCView. Null entries are dropped
 * first, and the rest are handled in list order. The make, update and remake calls run one block
 * for each widget and return all constraints together, while the two distribute calls line widgets
 * up inside their common superview, with either the gap or the item length fixed.
 */
#include "layout/LCArray.h"

namespace {

// Keeps order and duplicates. The distribute methods count and index this filtered list, so a null
// entry leaves no gap.
std::vector<QWidget*> viewsOf(const std::vector<QWidget*>& list) {
    std::vector<QWidget*> views;
    for (QWidget* v : list)
        if (v) views.push_back(v);
    return views;
}

template <class Op> std::vector<LCConstraintPtr> each(const std::vector<QWidget*>& views, Op op) {
    std::vector<LCConstraintPtr> all;
    for (QWidget* v : viewsOf(views)) {
        std::vector<LCConstraintPtr> made = op(LCView(v));
        all.insert(all.end(), made.begin(), made.end());
    }
    return all;
}

} // namespace

std::vector<LCConstraintPtr> LCArray::lc_makeConstraints(const std::vector<QWidget*>& views,
                                                         const LCView::Block& block) {
    return each(views, [&](LCView v) { return v.lc_makeConstraints(block); });
}

std::vector<LCConstraintPtr> LCArray::lc_updateConstraints(const std::vector<QWidget*>& views,
                                                           const LCView::Block& block) {
    return each(views, [&](LCView v) { return v.lc_updateConstraints(block); });
}

std::vector<LCConstraintPtr> LCArray::lc_remakeConstraints(const std::vector<QWidget*>& views,
                                                           const LCView::Block& block) {
    return each(views, [&](LCView v) { return v.lc_remakeConstraints(block); });
}

QWidget* LCArray::lc_commonSuperviewOfViews(const std::vector<QWidget*>& list) {
    QWidget* common = nullptr;
    bool first = true;
    for (QWidget* v : viewsOf(list)) {
        // Folds the list pairwise, starting from the first widget itself: a single widget is its
        // own answer, and an empty list gives null.
        common = first ? v : LCView(v).lc_closestCommonSuperview(common);
        first = false;
    }
    return common;
}

void LCArray::lc_distributeViewsAlongAxisWithFixedSpacing(const std::vector<QWidget*>& list,
                                                          LCAxisType axis, double spacing,
                                                          double lead, double tail) {
    const std::vector<QWidget*> views = viewsOf(list);
    const size_t n = views.size();
    // With fewer than two widgets nothing is constrained, not even the lead.
    if (n < 2) return;
    QWidget* superview = lc_commonSuperviewOfViews(views);
    const bool horizontal = axis == LCAxisTypeHorizontal;
    for (size_t i = 0; i < n; ++i) {
        QWidget* previous = i > 0 ? views[i - 1] : nullptr;
        // Builds a chain: equal sizes, fixed gaps and both ends pinned, which leaves the size to
        // be solved. In a width of 340 with three views and lead, tail and spacing of 10, each is
        // 100 wide, starting at 10, 120 and 230.
        LCView(views[i]).lc_makeConstraints([&](LCConstraintMaker& make) {
            if (previous) {
                LCView p(previous);
                (horizontal ? make.width() : make.height())->equalTo(previous);
                (horizontal ? make.left() : make.top())
                    ->equalTo(horizontal ? p.lc_right() : p.lc_bottom())
                    ->offset(spacing);
                // Closes the chain; without it the common size would stay open.
                if (i == n - 1)
                    (horizontal ? make.right() : make.bottom())->equalTo(superview)->offset(-tail);
            } else {
                (horizontal ? make.left() : make.top())->equalTo(superview)->offset(lead);
            }
        });
    }
}

void LCArray::lc_distributeViewsAlongAxisWithFixedItemLength(const std::vector<QWidget*>& list,
                                                             LCAxisType axis, double length,
                                                             double lead, double tail) {
    const std::vector<QWidget*> views = viewsOf(list);
    const size_t n = views.size();
    if (n < 2) return;
    QWidget* superview = lc_commonSuperviewOfViews(views);
    const bool horizontal = axis == LCAxisTypeHorizontal;
    for (size_t i = 0; i < n; ++i) {
        LCView(views[i]).lc_makeConstraints([&](LCConstraintMaker& make) {
            (horizontal ? make.width() : make.height())->equalTo(length);
            if (i == 0) {
                (horizontal ? make.left() : make.top())->equalTo(superview)->offset(lead);
            } else if (i < n - 1) {
                // Places the trailing edge evenly between those of the first and last items. With
                // width 340, length 60, lead 10, tail 20 and three views, the middle one has m =
                // 0.5 and ends at 170 + 35 - 10 = 195, halfway between 70 and 320, so both gaps
                // are 65.
                const double m = double(i) / double(n - 1);
                (horizontal ? make.right() : make.bottom())
                    ->equalTo(superview)
                    ->multipliedBy(m)
                    ->offset((length + lead) * (1 - m) - double(i) * tail / double(n - 1));
            } else {
                (horizontal ? make.right() : make.bottom())->equalTo(superview)->offset(-tail);
            }
        });
    }
}
