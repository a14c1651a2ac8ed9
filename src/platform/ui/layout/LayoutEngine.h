#pragma once
#include "platform/ui/layout/LayoutConstraint.h"
#include "platform/ui/solver/Solver.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSize>

#include <map>
#include <unordered_map>
#include <vector>

namespace qx::ui {

// The layout pass of one window. It keeps one solver across passes: the window's width and
// height are edit variables, every active constraint of the window's views is one solver
// constraint, and each pass adds and removes only what changed since the last one before it
// sets the geometry of every view that does not translate its autoresizing mask. A required
// constraint that conflicts with the others is logged with the descriptions of the
// constraints involved and broken (kept at the highest non-required priority), so layout
// always finishes.
class LayoutEngine : public QObject {
public:
    static LayoutEngine* forWindow(QWidget* window);
    static LayoutEngine* existing(const QWidget* window);
    // Asks for a pass on the next turn of the event loop (one request however often asked).
    static void setNeedsLayout(QWidget* window);

    // Runs a pass when constraints or the window size changed since the last one.
    void layoutIfNeeded();
    // Runs a pass now.
    void layout();

    // The frame of a view in the window's coordinates as last solved (empty when the view is
    // not laid out by this engine).
    QRectF solvedFrame(const QWidget* view) const;
    size_t solverConstraintCount() const { return solver_.constraintCount(); }
    size_t solverVariableCount() const { return solver_.variableCount(); }
    // Constraints broken because they conflicted with required ones, by description.
    const std::vector<std::string>& brokenConstraints() const { return broken_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit LayoutEngine(QWidget* window);
    struct ViewVariables {
        QPointer<QWidget> view;
        solver::Variable left, top, width, height;
        // Whether the view keeps the frame Qt gives it, as of the last rebuild (a change of
        // the setting marks the layout changed, so the next pass rebuilds first).
        bool translates = true;
    };
    struct Installed {
        std::weak_ptr<LayoutConstraint> constraint;
        solver::Constraint solved;
        std::uint64_t revision = 0;
    };
    struct Implicit {
        std::vector<double> signature;
        std::vector<solver::Constraint> solved;
    };

    void startSolver();
    void rebuild();
    void syncConstraint(const LayoutConstraintPtr& constraint);
    void syncImplicit(QWidget* view, bool isRoot);
    void setImplicit(QWidget* view, std::vector<double> signature,
                     std::vector<solver::Constraint> wanted);
    // Adds to the solver; a conflicting required constraint is logged and added weaker.
    // Answers the constraint the solver holds.
    solver::Constraint addChecked(const solver::Constraint& c, const LayoutConstraint* source);
    void dropView(QWidget* view);
    ViewVariables& variablesFor(QWidget* view);
    solver::Expression expressionFor(QWidget* view, LayoutAttribute attribute);
    void apply();

    QPointer<QWidget> window_;
    solver::Solver solver_;
    std::unordered_map<const QWidget*, ViewVariables> views_;
    std::unordered_map<const LayoutConstraint*, Installed> installed_;
    std::unordered_map<const QWidget*, Implicit> implicit_;
    // A view whose frame the pass sets, and its parent's variables when the parent is laid
    // out here too (else the parent's frame is read from Qt). Entries of views_ keep their
    // address until they are erased, which only a rebuild does, and a rebuild makes these
    // again.
    struct Placement {
        const ViewVariables* view;
        const QWidget* parentView;
        const ViewVariables* parent;
    };
    // In the window's tree order (parents before children, siblings in their order).
    std::vector<Placement> applyOrder_;
    std::vector<std::string> broken_;
    std::uint64_t seenRevision_ = 0;
    QSize solvedSize_{-1, -1};
    size_t droppedViews_ = 0;
    bool requested_ = false;
    bool running_ = false;
};

} // namespace qx::ui
