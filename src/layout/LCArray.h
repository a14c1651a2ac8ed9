#pragma once
#include "layout/LCView.h"

#include <cstdint>
#include <vector>

class QWidget;

// Axis of a distribution: 0 horizontal, any other value vertical.
using LCAxisType = std::uint64_t;
inline constexpr LCAxisType LCAxisTypeHorizontal = 0;
inline constexpr LCAxisType LCAxisTypeVertical = 1;

// The builder over a list of views (null entries are not views and are skipped).
class LCArray {
public:
    // The view operation of the same name on each view in order; all installed constraints.
    static std::vector<LCConstraintPtr> lc_makeConstraints(const std::vector<QWidget*>& views,
                                                           const LCView::Block& block);
    static std::vector<LCConstraintPtr> lc_updateConstraints(const std::vector<QWidget*>& views,
                                                             const LCView::Block& block);
    static std::vector<LCConstraintPtr> lc_remakeConstraints(const std::vector<QWidget*>& views,
                                                             const LCView::Block& block);
    // Equal lengths, gaps of `spacing`, the first `leadSpacing` after the common superview's
    // leading edge and the last `tailSpacing` before its trailing edge.
    static void lc_distributeViewsAlongAxisWithFixedSpacing(const std::vector<QWidget*>& views,
                                                            LCAxisType axis, double spacing,
                                                            double leadSpacing, double tailSpacing);
    // Every view `itemLength` long, spread between the lead and the tail.
    static void lc_distributeViewsAlongAxisWithFixedItemLength(const std::vector<QWidget*>& views,
                                                               LCAxisType axis, double itemLength,
                                                               double leadSpacing,
                                                               double tailSpacing);
    static QWidget* lc_commonSuperviewOfViews(const std::vector<QWidget*>& views);
};
