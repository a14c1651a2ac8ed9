#pragma once
#include "platform/ui/layout/LayoutConstraint.h"

#include <QObject>
#include <QSizeF>

#include <optional>
#include <vector>

namespace qx::ui {

// The auto layout state of one widget, attached to it as a child object (so it dies with the
// widget): its constraint list and layout settings. Found through a dynamic property.
class ViewLayoutState : public QObject {
public:
    static ViewLayoutState* of(const QWidget* view); // nullptr when none yet
    static ViewLayoutState* ensure(QWidget* view);

    std::vector<LayoutConstraintPtr> constraints;
    // Drops the constraints that name a view that is gone.
    void pruneLostConstraints();
    bool translatesAutoresizingMask = true;
    std::optional<QSizeF> intrinsicSize;
    LayoutPriority hugging[2] = {-1, -1}; // horizontal, vertical; -1: the default
    LayoutPriority compression[2] = {-1, -1};

    ~ViewLayoutState() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ViewLayoutState(QWidget* view);
};

} // namespace qx::ui
