/*
 * Builds a small tree of plain Qt widgets for layout tests, runs the layout pass on it when asked,
 * and gives tests the layout constraint behind a view constraint.
 */
#pragma once
#include "layout/LCLayoutConstraint.h"
#include "layout/LCView.h"
#include "platform/ui/layout/View.h"

#include <QWidget>

#include <memory>
#include <vector>

// A 400x300 window with two children a and b (b inside box, a sibling of box).
struct LayoutFixture {
    // Owns the whole tree: Qt deletes children with their parent, so the raw pointers below stay
    // valid just as long as this window.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QWidget* a;
    QWidget* box;
    QWidget* b;

    LayoutFixture() {
        window->resize(400, 300);
        a = new QWidget(window.get());
        box = new QWidget(window.get());
        b = new QWidget(box);
    }
    void layout() { qx::ui::View::layoutSubtreeIfNeeded(window.get()); }

    static std::shared_ptr<LCLayoutConstraint> platform(const LCConstraintPtr& c);
    static std::vector<std::shared_ptr<LCLayoutConstraint>> platformList(QWidget* view) {
        std::vector<std::shared_ptr<LCLayoutConstraint>> out;
        for (const auto& c : qx::ui::View::constraints(view))
            if (auto lc = std::dynamic_pointer_cast<LCLayoutConstraint>(c)) out.push_back(lc);
        return out;
    }
};

// Yields null, not an error, when the constraint is of another kind.
inline std::shared_ptr<LCLayoutConstraint> LayoutFixture::platform(const LCConstraintPtr& c) {
    auto v = std::dynamic_pointer_cast<LCViewConstraint>(c);
    return v ? v->layoutConstraint() : nullptr;
}
