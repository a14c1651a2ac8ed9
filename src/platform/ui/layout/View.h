#pragma once
#include "platform/ui/layout/LayoutConstraint.h"

#include <QSizeF>

#include <vector>

namespace qx::ui {

// Auto layout operations of a view (any QWidget). Each view keeps its own constraint list;
// the state lives in a small object attached to the widget and dies with it.
class View {
public:
    // The constraint list. A constraint can sit in one view's list at a time: adding it to
    // another view moves it. Adding activates it, removing deactivates it.
    static void addConstraint(QWidget* view, const LayoutConstraintPtr& constraint);
    static void addConstraints(QWidget* view, const std::vector<LayoutConstraintPtr>& list);
    static void removeConstraint(QWidget* view, const LayoutConstraintPtr& constraint);
    static void removeConstraints(QWidget* view, const std::vector<LayoutConstraintPtr>& list);
    static std::vector<LayoutConstraintPtr> constraints(const QWidget* view);

    // True (the default) keeps the view where Qt (or its code) puts it: the layout pass fixes
    // its frame as it is. False lets the layout pass set its geometry from constraints.
    static void setTranslatesAutoresizingMaskIntoConstraints(QWidget* view, bool translates);
    static bool translatesAutoresizingMaskIntoConstraints(const QWidget* view);

    // The size the content wants; a negative component means none (NoIntrinsicMetric).
    // Labels and buttons want their size hint, text fields their hint's height; an explicit
    // size overrides (setIntrinsicContentSize with (-1, -1) returns to the default).
    static constexpr double NoIntrinsicMetric = -1;
    static QSizeF intrinsicContentSize(const QWidget* view);
    static void setIntrinsicContentSize(QWidget* view, QSizeF size);
    static void invalidateIntrinsicContentSize(QWidget* view);
    // Hugging: how much the view resists growing past its intrinsic size; compression
    // resistance: shrinking below it. Defaults 250/750 (labels, buttons and text fields hug
    // at 750 vertically), compression resistance 750.
    static LayoutPriority contentHuggingPriority(const QWidget* view, Qt::Orientation o);
    static void setContentHuggingPriority(QWidget* view, LayoutPriority p, Qt::Orientation o);
    static LayoutPriority contentCompressionResistancePriority(const QWidget* view,
                                                               Qt::Orientation o);
    static void setContentCompressionResistancePriority(QWidget* view, LayoutPriority p,
                                                        Qt::Orientation o);

    // Nearest view that is an ancestor of (or is) both; nullptr when they share no window.
    static QWidget* closestCommonAncestor(QWidget* a, QWidget* b);

    // Asks for a layout pass of the view's window on the next turn of the event loop.
    static void setNeedsLayout(QWidget* view);
    // Runs the layout pass of the view's window now (when anything changed or the size moved).
    static void layoutSubtreeIfNeeded(QWidget* view);

    // Any change to constraints, lists or layout settings anywhere (the engine's cue to diff).
    static std::uint64_t layoutRevision();
    static void noteLayoutChange();
};

} // namespace qx::ui
