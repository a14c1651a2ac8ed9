/*
 * Keeps layout settings and constraint lists for plain widgets in a state object attached to each
 * one, and turns changes to them into layout requests. A setter stores the value, raises one
 * process-wide revision and asks the engine of the view's window for a pass. Both steps count: a
 * pass that finds the revision and window size unchanged returns early, and without a request the
 * change waits for the next resize or explicit layout. The engine then reads the state back
 * through the getters here.
 */
#include "platform/ui/layout/View.h"

#include "platform/ui/layout/LayoutEngine.h"
#include "platform/ui/layout/ViewLayoutState.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <atomic>

namespace qx::ui {
namespace {

const char* const kStateProperty = "qx_viewLayoutState";
// Starts at 1 while an engine's seenRevision_ starts at 0, so a new engine rebuilds on its first
// pass. All windows share the count, so a change in one makes the others rebuild on their next
// pass too.
std::atomic<std::uint64_t> gRevision{1};

int axis(Qt::Orientation o) {
    return o == Qt::Horizontal ? 0 : 1;
}

bool isTextLike(const QWidget* view) {
    return qobject_cast<const QLabel*>(view) || qobject_cast<const QAbstractButton*>(view) ||
           qobject_cast<const QLineEdit*>(view);
}

} // namespace

// The view owns its state as a QObject child, so both go together.
ViewLayoutState::ViewLayoutState(QWidget* view) : QObject(view) {
    view->installEventFilter(this);
}

// A view that goes takes its constraints along: the next pass of its window drops them.
ViewLayoutState::~ViewLayoutState() {
    // Raises the revision without requesting a pass, because the view is already being destroyed
    // here.
    View::noteLayoutChange();
}

ViewLayoutState* ViewLayoutState::of(const QWidget* view) {
    if (!view) return nullptr;
    return static_cast<ViewLayoutState*>(view->property(kStateProperty).value<QObject*>());
}

ViewLayoutState* ViewLayoutState::ensure(QWidget* view) {
    if (ViewLayoutState* s = of(view)) return s;
    auto* s = new ViewLayoutState(view);
    view->setProperty(kStateProperty, QVariant::fromValue<QObject*>(s));
    return s;
}

bool ViewLayoutState::eventFilter(QObject* watched, QEvent* event) {
    auto* view = static_cast<QWidget*>(watched);
    // A view moved to another window takes its constraints along: that window lays out next.
    if (event->type() == QEvent::ParentChange && !constraints.empty()) {
        View::noteLayoutChange();
        View::setNeedsLayout(view);
    }
    // A view that keeps the frame Qt gives it (a Qt layout or code placed it) pins the views
    // constrained to it: when that frame changes after the window's pass (Qt's layouts resize
    // children after the window's own resize event), the window lays out again.
    const bool moved = event->type() == QEvent::Resize || event->type() == QEvent::Move;
    // The engine sets geometry only for views that do not translate, so this test keeps its own
    // moves from requesting another pass. Windows are left out because the engine handles their
    // resize itself.
    if (moved && translatesAutoresizingMask && !view->isWindow()) {
        View::noteLayoutChange();
        View::setNeedsLayout(view);
    }
    return false;
}

void View::addConstraint(QWidget* view, const LayoutConstraintPtr& constraint) {
    if (!view || !constraint) return;
    if (constraint->owner_ == view && constraint->active_) return;
    // A constraint sits in one view's list at a time. Removal clears owner_ and active_, so it has
    // to come before they are set below.
    if (constraint->owner_ && constraint->owner_ != view)
        removeConstraint(constraint->owner_, constraint);
    ViewLayoutState* state = ViewLayoutState::ensure(view);
    // The items are watched too: one placed by Qt moves the views constrained to it.
    for (QWidget* item : {constraint->firstItem(), constraint->secondItem()})
        if (item) ViewLayoutState::ensure(item);
    if (std::find(state->constraints.begin(), state->constraints.end(), constraint) ==
        state->constraints.end())
        state->constraints.push_back(constraint);
    constraint->owner_ = view;
    constraint->active_ = true;
    noteLayoutChange();
    setNeedsLayout(view);
}

// Each addition raises the revision, but the engine posts no second event while a request is
// pending.
void View::addConstraints(QWidget* view, const std::vector<LayoutConstraintPtr>& list) {
    for (const auto& c : list)
        addConstraint(view, c);
}

void View::removeConstraint(QWidget* view, const LayoutConstraintPtr& constraint) {
    ViewLayoutState* state = ViewLayoutState::of(view);
    if (!state || !constraint) return;
    auto it = std::find(state->constraints.begin(), state->constraints.end(), constraint);
    if (it == state->constraints.end()) return;
    state->constraints.erase(it);
    constraint->owner_ = nullptr;
    constraint->active_ = false;
    noteLayoutChange();
    setNeedsLayout(view);
}

void View::removeConstraints(QWidget* view, const std::vector<LayoutConstraintPtr>& list) {
    for (const auto& c : list)
        removeConstraint(view, c);
}

// Answers a copy, so the result can be passed to removeConstraints while the view's own list
// shrinks.
std::vector<LayoutConstraintPtr> View::constraints(const QWidget* view) {
    ViewLayoutState* state = ViewLayoutState::of(view);
    if (!state) return {};
    state->pruneLostConstraints();
    return state->constraints;
}

// Does not raise the revision, since the engine calls this inside a rebuild that has already
// recorded it: with 7 recorded, a raise to 8 would force another rebuild on the next pass.
void ViewLayoutState::pruneLostConstraints() {
    std::erase_if(constraints, [](const LayoutConstraintPtr& c) {
        if (!c->hasLostItem()) return false;
        c->owner_ = nullptr;
        c->active_ = false;
        return true;
    });
}

void View::setTranslatesAutoresizingMaskIntoConstraints(QWidget* view, bool translates) {
    if (!view) return;
    ViewLayoutState* state = ViewLayoutState::ensure(view);
    if (state->translatesAutoresizingMask == translates) return;
    state->translatesAutoresizingMask = translates;
    noteLayoutChange();
    setNeedsLayout(view);
}

bool View::translatesAutoresizingMaskIntoConstraints(const QWidget* view) {
    const ViewLayoutState* state = ViewLayoutState::of(view);
    // A view without state counts as translating, so the engine pins it at its current geometry if
    // a constraint names it.
    return !state || state->translatesAutoresizingMask;
}

QSizeF View::intrinsicContentSize(const QWidget* view) {
    if (!view) return {NoIntrinsicMetric, NoIntrinsicMetric};
    if (const ViewLayoutState* s = ViewLayoutState::of(view); s && s->intrinsicSize)
        return *s->intrinsicSize;
    // Must precede the isTextLike test, which also accepts line edits: only their height is
    // intrinsic, and the width is left to constraints.
    if (qobject_cast<const QLineEdit*>(view))
        return {NoIntrinsicMetric, double(view->sizeHint().height())};
    if (isTextLike(view)) return QSizeF(view->sizeHint());
    return {NoIntrinsicMetric, NoIntrinsicMetric};
}

void View::setIntrinsicContentSize(QWidget* view, QSizeF size) {
    if (!view) return;
    ViewLayoutState* state = ViewLayoutState::ensure(view);
    // Two negative lengths restore the default for the widget's type. With one, as in (120, -1),
    // the size is stored and the engine constrains just the width.
    if (size.width() < 0 && size.height() < 0)
        state->intrinsicSize.reset();
    else
        state->intrinsicSize = size;
    invalidateIntrinsicContentSize(view);
}

// A changed size hint does not raise the revision by itself; this call makes the next pass read it
// again.
void View::invalidateIntrinsicContentSize(QWidget* view) {
    noteLayoutChange();
    setNeedsLayout(view);
}

LayoutPriority View::contentHuggingPriority(const QWidget* view, Qt::Orientation o) {
    const ViewLayoutState* s = ViewLayoutState::of(view);
    // Zero marks a priority that was not set, which the setter's lower bound of 1 keeps distinct.
    // Unset, a label hugs at 750 vertically and 250 horizontally.
    if (s && s->hugging[axis(o)] > 0) return s->hugging[axis(o)];
    return o == Qt::Vertical && isTextLike(view) ? LayoutPriorityDefaultHigh
                                                 : LayoutPriorityDefaultLow;
}

void View::setContentHuggingPriority(QWidget* view, LayoutPriority p, Qt::Orientation o) {
    // Written as a negated range so that NaN is refused as well.
    if (!view || !(p >= 1 && p <= 1000)) return;
    ViewLayoutState::ensure(view)->hugging[axis(o)] = p;
    invalidateIntrinsicContentSize(view);
}

LayoutPriority View::contentCompressionResistancePriority(const QWidget* view, Qt::Orientation o) {
    const ViewLayoutState* s = ViewLayoutState::of(view);
    if (s && s->compression[axis(o)] > 0) return s->compression[axis(o)];
    // Below the 999 at which the engine holds the window's size, so by default content is
    // compressed before the window gives way.
    return LayoutPriorityDefaultHigh;
}

void View::setContentCompressionResistancePriority(QWidget* view, LayoutPriority p,
                                                   Qt::Orientation o) {
    if (!view || !(p >= 1 && p <= 1000)) return;
    ViewLayoutState::ensure(view)->compression[axis(o)] = p;
    invalidateIntrinsicContentSize(view);
}

// Climbs from b and takes the first view also found on a's parent chain. A view counts as its own
// ancestor, so a parent and its child give the parent; unrelated views give nullptr.
QWidget* View::closestCommonAncestor(QWidget* a, QWidget* b) {
    for (QWidget* x = b; x; x = x->parentWidget())
        for (QWidget* y = a; y; y = y->parentWidget())
            if (x == y) return x;
    return nullptr;
}

void View::setNeedsLayout(QWidget* view) {
    if (!view) return;
    LayoutEngine::setNeedsLayout(view->window());
}

// Lays out the whole window at once, not just the subtree. A request still queued is then ignored,
// because the pass clears requested_.
void View::layoutSubtreeIfNeeded(QWidget* view) {
    if (!view) return;
    LayoutEngine::forWindow(view->window())->layoutIfNeeded();
}

std::uint64_t View::layoutRevision() {
    return gRevision.load(std::memory_order_relaxed);
}

void View::noteLayoutChange() {
    gRevision.fetch_add(1, std::memory_order_relaxed);
}

} // namespace qx::ui
