#include "platform/ui/layout/LayoutEngine.h"

#include "platform/foundation/Log.h"
#include "platform/ui/layout/View.h"
#include "platform/ui/layout/ViewLayoutState.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace qx::ui {
namespace {

using solver::Constraint;
using solver::Expression;
using solver::Relation;
namespace Strength = solver::Strength;

const char* const kEngineProperty = "qx_layoutEngine";
// The window's size holds against everything but required constraints.
const double kWindowSizeStrength = Strength::fromPriority(999);
// Where a broken required constraint goes: the strongest non-required strength.
const double kBrokenStrength = Strength::fromPriority(999);

Relation relationFor(LayoutRelation r) {
    return r == LayoutRelation::Equal             ? Relation::Equal
           : r == LayoutRelation::LessThanOrEqual ? Relation::LessOrEqual
                                                  : Relation::GreaterOrEqual;
}

bool inWindow(const QWidget* view, const QWidget* window) {
    return view && view->window() == window;
}

} // namespace

LayoutEngine::LayoutEngine(QWidget* window) : QObject(window), window_(window) {
    window->installEventFilter(this);
    startSolver();
}

// A fresh solver holding only the window: its origin at zero, its size as edit variables.
void LayoutEngine::startSolver() {
    solver_.reset();
    installed_.clear();
    implicit_.clear();
    views_.clear();
    applyOrder_.clear();
    droppedViews_ = 0;
    ViewVariables& root = variablesFor(window_);
    solver_.addConstraint(Constraint(Expression(root.left), Relation::Equal));
    solver_.addConstraint(Constraint(Expression(root.top), Relation::Equal));
    solver_.addEditVariable(root.width, kWindowSizeStrength);
    solver_.addEditVariable(root.height, kWindowSizeStrength);
    solver_.addConstraint(Constraint(Expression(root.width), Relation::GreaterOrEqual));
    solver_.addConstraint(Constraint(Expression(root.height), Relation::GreaterOrEqual));
}

LayoutEngine* LayoutEngine::existing(const QWidget* window) {
    if (!window) return nullptr;
    return static_cast<LayoutEngine*>(window->property(kEngineProperty).value<QObject*>());
}

LayoutEngine* LayoutEngine::forWindow(QWidget* window) {
    if (!window) return nullptr;
    if (LayoutEngine* e = existing(window)) return e;
    auto* e = new LayoutEngine(window);
    window->setProperty(kEngineProperty, QVariant::fromValue<QObject*>(e));
    return e;
}

void LayoutEngine::setNeedsLayout(QWidget* window) {
    LayoutEngine* e = forWindow(window);
    if (!e || e->requested_) return;
    e->requested_ = true;
    QCoreApplication::postEvent(window, new QEvent(QEvent::LayoutRequest));
}

bool LayoutEngine::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        if (event->type() == QEvent::Resize)
            layoutIfNeeded();
        else if (event->type() == QEvent::LayoutRequest && requested_)
            layoutIfNeeded();
    }
    return false;
}

void LayoutEngine::layoutIfNeeded() {
    // An engine made for a view while it stood alone sleeps once the view joins a window:
    // that window's engine lays it out.
    if (!window_ || !window_->isWindow()) return;
    if (seenRevision_ == View::layoutRevision() && solvedSize_ == window_->size()) {
        requested_ = false;
        return;
    }
    layout();
}

void LayoutEngine::layout() {
    if (!window_ || !window_->isWindow() || running_) return; // never re-entered
    running_ = true;
    requested_ = false;
    if (seenRevision_ != View::layoutRevision()) rebuild();
    const ViewVariables& root = views_.at(window_);
    solver_.suggestValue(root.width, window_->width());
    solver_.suggestValue(root.height, window_->height());
    solver_.updateVariables();
    solvedSize_ = window_->size();
    apply();
    running_ = false;
}

LayoutEngine::ViewVariables& LayoutEngine::variablesFor(QWidget* view) {
    auto it = views_.find(view);
    if (it != views_.end() && it->second.view) return it->second;
    const std::string name = view->metaObject()->className();
    ViewVariables v{view, solver::Variable(name + ".left"), solver::Variable(name + ".top"),
                    solver::Variable(name + ".width"), solver::Variable(name + ".height")};
    return views_.insert_or_assign(view, std::move(v)).first->second;
}

// Attributes in the window's flipped coordinates; leading and trailing read left to right,
// the baseline is the bottom edge.
Expression LayoutEngine::expressionFor(QWidget* view, LayoutAttribute attribute) {
    const ViewVariables& v = variablesFor(view);
    switch (attribute) {
    case LayoutAttribute::Left:
    case LayoutAttribute::Leading:
        return Expression(v.left);
    case LayoutAttribute::Right:
    case LayoutAttribute::Trailing:
        return Expression(v.left).add(v.width, 1);
    case LayoutAttribute::Top:
        return Expression(v.top);
    case LayoutAttribute::Bottom:
    case LayoutAttribute::Baseline:
        return Expression(v.top).add(v.height, 1);
    case LayoutAttribute::Width:
        return Expression(v.width);
    case LayoutAttribute::Height:
        return Expression(v.height);
    case LayoutAttribute::CenterX:
        return Expression(v.left).add(v.width, 0.5);
    case LayoutAttribute::CenterY:
        return Expression(v.top).add(v.height, 0.5);
    case LayoutAttribute::NotAnAttribute:
        break;
    }
    return Expression();
}

Constraint LayoutEngine::addChecked(const Constraint& c, const LayoutConstraint* source) {
    const solver::SolverResult r = solver_.addConstraint(c);
    if (r == solver::SolverResult::Ok) return c;
    if (r != solver::SolverResult::Unsatisfiable) {
        Log::format("Layout: solver refused a constraint: %s", solver::describe(r));
        return c;
    }
    // Report the conflict with every installed required constraint that shares an item.
    std::string text = "Layout: unable to simultaneously satisfy constraints:";
    std::string brokenText =
        source ? source->description()
               : std::string("<frame of a view that translates its autoresizing mask>");
    if (source) {
        for (const auto& [key, installed] : installed_) {
            auto other = installed.constraint.lock();
            if (!other || other.get() == source || other->priority() < LayoutPriorityRequired)
                continue;
            const QWidget* items[] = {other->firstItem(), other->secondItem()};
            for (const QWidget* item : items) {
                if (item && (item == source->firstItem() || item == source->secondItem())) {
                    text += "\n    " + other->description();
                    break;
                }
            }
        }
    }
    text += "\n    " + brokenText + "\nWill attempt to recover by breaking constraint\n    " +
            brokenText;
    Log::write(text);
    broken_.push_back(brokenText);
    const Constraint weaker(c.expression(), c.relation(), kBrokenStrength);
    solver_.addConstraint(weaker);
    return weaker;
}

void LayoutEngine::syncConstraint(const LayoutConstraintPtr& c) {
    auto it = installed_.find(c.get());
    if (it != installed_.end()) {
        if (it->second.revision == c->revision() && !it->second.constraint.expired()) return;
        solver_.removeConstraint(it->second.solved);
        installed_.erase(it);
    }
    Expression lhs = expressionFor(c->firstItem(), c->firstAttribute());
    Expression rhs(c->constant());
    if (c->secondItem()) {
        Expression second = expressionFor(c->secondItem(), c->secondAttribute());
        // Positions are measured in the closest common ancestor's own coordinates, so a
        // multiplier scales from that view's origin ("right == superview.right x 0.5" is the
        // middle of the superview). With multiplier 1 the origin cancels out.
        QWidget* host = View::closestCommonAncestor(c->firstItem(), c->secondItem());
        if (c->multiplier() != 1 && host && host != window_ &&
            !isSizeAttribute(c->firstAttribute())) {
            const ViewVariables& h = variablesFor(host);
            const bool horizontal = std::int64_t(c->firstAttribute()) <= 2 ||
                                    c->firstAttribute() == LayoutAttribute::Leading ||
                                    c->firstAttribute() == LayoutAttribute::Trailing ||
                                    c->firstAttribute() == LayoutAttribute::CenterX;
            const solver::Variable& origin = horizontal ? h.left : h.top;
            lhs.add(origin, -1);
            second.add(origin, -1);
        }
        rhs.add(second, c->multiplier());
    }
    const Constraint solved = Constraint::make(lhs, relationFor(c->relation()), rhs,
                                               Strength::fromPriority(c->priority()));
    installed_.emplace(c.get(), Installed{c, addChecked(solved, c.get()), c->revision()});
}

void LayoutEngine::setImplicit(QWidget* view, std::vector<double> signature,
                               std::vector<Constraint> wanted) {
    auto it = implicit_.find(view);
    if (it != implicit_.end()) {
        if (it->second.signature == signature) return;
        for (const Constraint& c : it->second.solved)
            solver_.removeConstraint(c);
        implicit_.erase(it);
    }
    Implicit entry{std::move(signature), {}};
    for (const Constraint& c : wanted)
        entry.solved.push_back(addChecked(c, nullptr));
    implicit_.emplace(view, std::move(entry));
}

// The implicit constraints of one view: a translating view keeps its frame relative to its
// parent; a constraint-laid-out view hugs and resists compression at its intrinsic size.
void LayoutEngine::syncImplicit(QWidget* view, bool isRoot) {
    if (isRoot) return;
    const ViewVariables v = variablesFor(view);
    std::vector<Constraint> wanted;
    if (View::translatesAutoresizingMaskIntoConstraints(view)) {
        QWidget* parent = view->parentWidget();
        const ViewVariables p = variablesFor(parent);
        const QRect g = view->geometry();
        wanted = {
            Constraint::make(v.left, Relation::Equal, Expression(p.left).add(Expression(g.x()))),
            Constraint::make(v.top, Relation::Equal, Expression(p.top).add(Expression(g.y()))),
            Constraint::make(v.width, Relation::Equal, Expression(g.width())),
            Constraint::make(v.height, Relation::Equal, Expression(g.height())),
        };
        setImplicit(view, {0, double(g.x()), double(g.y()), double(g.width()), double(g.height())},
                    std::move(wanted));
        return;
    }
    const QSizeF size = View::intrinsicContentSize(view);
    std::vector<double> signature{1, size.width(), size.height()};
    auto axisConstraints = [&](double length, const solver::Variable& var, Qt::Orientation o) {
        if (length < 0) return;
        const LayoutPriority hug = View::contentHuggingPriority(view, o);
        const LayoutPriority resist = View::contentCompressionResistancePriority(view, o);
        signature.push_back(hug);
        signature.push_back(resist);
        wanted.push_back(Constraint::make(var, Relation::LessOrEqual, Expression(length),
                                          Strength::fromPriority(hug)));
        wanted.push_back(Constraint::make(var, Relation::GreaterOrEqual, Expression(length),
                                          Strength::fromPriority(resist)));
    };
    axisConstraints(size.width(), v.width, Qt::Horizontal);
    axisConstraints(size.height(), v.height, Qt::Vertical);
    setImplicit(view, std::move(signature), std::move(wanted));
}

void LayoutEngine::dropView(QWidget* view) {
    if (auto it = implicit_.find(view); it != implicit_.end()) {
        for (const Constraint& c : it->second.solved)
            solver_.removeConstraint(c);
        implicit_.erase(it);
    }
    views_.erase(view);
    ++droppedViews_;
}

void LayoutEngine::rebuild() {
    seenRevision_ = View::layoutRevision();
    QWidget* window = window_;
    // Views that died (their address may come back for a new view) leave first.
    std::vector<QWidget*> dead;
    for (const auto& [key, vars] : views_)
        if (!vars.view) dead.push_back(const_cast<QWidget*>(key));
    // The solver keeps a column for every variable it has seen: once many views have come
    // and gone, start again from a clean solver (every constraint is added back below).
    if (droppedViews_ > 1000 + 4 * views_.size()) startSolver();
    for (QWidget* key : dead)
        dropView(key);

    // The active constraints held by the views of this window whose items are in it.
    std::vector<LayoutConstraintPtr> wanted;
    std::unordered_set<const LayoutConstraint*> wantedSet;
    QList<QWidget*> all = window->findChildren<QWidget*>();
    all.prepend(window);
    for (QWidget* view : all) {
        ViewLayoutState* state = ViewLayoutState::of(view);
        if (!state || !inWindow(view, window)) continue;
        state->pruneLostConstraints();
        for (const LayoutConstraintPtr& c : state->constraints) {
            if (!c->isActive() || !inWindow(c->firstItem(), window)) continue;
            if (c->secondItem() && !inWindow(c->secondItem(), window)) continue;
            if (wantedSet.insert(c.get()).second) wanted.push_back(c);
        }
    }
    // Constraints that went away or changed leave the solver.
    for (auto it = installed_.begin(); it != installed_.end();) {
        auto c = it->second.constraint.lock();
        if (!c || !wantedSet.count(it->first) || c->revision() != it->second.revision) {
            solver_.removeConstraint(it->second.solved);
            it = installed_.erase(it);
        } else {
            ++it;
        }
    }
    // Every view the constraints name, and the parents their frames are measured from.
    std::unordered_set<QWidget*> referenced{window};
    std::vector<QWidget*> order;
    auto reference = [&](QWidget* view) {
        for (QWidget* v = view; v && referenced.insert(v).second; v = v->parentWidget())
            order.push_back(v);
    };
    for (const LayoutConstraintPtr& c : wanted) {
        reference(c->firstItem());
        if (c->secondItem()) reference(c->secondItem());
    }
    for (QWidget* view : order)
        syncImplicit(view, view == window);
    // Sizes fixed to a constant go in first: rows then refer to them as numbers, not as
    // columns that later substitutions would have to visit.
    std::stable_partition(wanted.begin(), wanted.end(),
                          [](const LayoutConstraintPtr& c) { return !c->secondItem(); });
    for (const LayoutConstraintPtr& c : wanted)
        syncConstraint(c);
    // Views no longer named leave with their implicit constraints.
    std::vector<QWidget*> unused;
    for (const auto& [key, vars] : views_)
        if (!referenced.count(const_cast<QWidget*>(key)))
            unused.push_back(const_cast<QWidget*>(key));
    for (QWidget* key : unused)
        dropView(key);
    // The frames are set in tree order, as Qt's own layouts do: each set invalidates the
    // view's old and new areas, and areas that arrive in order join the window's dirty
    // region at its end instead of being merged into the middle of it.
    applyOrder_.clear();
    for (QWidget* view : all) {
        auto it = views_.find(view);
        if (it == views_.end() || view == window) continue;
        it->second.translates = View::translatesAutoresizingMaskIntoConstraints(view);
        if (it->second.translates) continue;
        auto parent = views_.find(view->parentWidget());
        applyOrder_.push_back({&it->second, view->parentWidget(),
                               parent != views_.end() ? &parent->second : nullptr});
    }
}

void LayoutEngine::apply() {
    for (const Placement& placement : applyOrder_) {
        const ViewVariables& v = *placement.view;
        QWidget* view = v.view;
        if (!view) continue;
        QPointF origin;
        QWidget* parent = view->parentWidget();
        const ViewVariables* p = placement.parent;
        if (parent != placement.parentView) { // moved within the window since the rebuild
            auto found = views_.find(parent);
            p = found != views_.end() ? &found->second : nullptr;
        }
        if (p)
            origin = QPointF(p->left.value(), p->top.value());
        else if (parent)
            origin = QPointF(parent->mapTo(window_, QPoint(0, 0)));
        const double l = v.left.value() - origin.x(), t = v.top.value() - origin.y();
        const int x = int(std::lround(l)), y = int(std::lround(t));
        const int w = std::max(0, int(std::lround(l + v.width.value())) - x);
        const int h = std::max(0, int(std::lround(t + v.height.value())) - y);
        const QRect frame(x, y, w, h);
        if (view->geometry() != frame) view->setGeometry(frame);
    }
}

QRectF LayoutEngine::solvedFrame(const QWidget* view) const {
    auto it = views_.find(view);
    if (it == views_.end() || !it->second.view) return {};
    const ViewVariables& v = it->second;
    return {v.left.value(), v.top.value(), v.width.value(), v.height.value()};
}

} // namespace qx::ui
