/*
 * Attaches one state object to a widget and finds it again through a dynamic property. ensure
 * creates it on first need, while of only looks it up and answers null when there is none.
 */
#include "layout/LCViewState.h"

#include "layout/LCViewConstraint.h"

#include <QWidget>

#include <algorithm>

namespace {
const char* const kProperty = "lc_state";
}

LCViewState::LCViewState(QWidget* view) : QObject(view) {}

LCViewState* LCViewState::of(const QWidget* view) {
    if (!view) return nullptr;
    // The cast is unchecked, so nothing but ensure may write this property.
    return static_cast<LCViewState*>(view->property(kProperty).value<QObject*>());
}

LCViewState* LCViewState::ensure(QWidget* view) {
    if (!view) return nullptr;
    if (LCViewState* s = of(view)) return s;
    auto* s = new LCViewState(view);
    view->setProperty(kProperty, QVariant::fromValue<QObject*>(s));
    return s;
}

void LCViewState::addInstalled(const std::shared_ptr<LCViewConstraint>& c) {
    // Reactivating an active record must not list it twice.
    if (std::find(installed_.begin(), installed_.end(), c) == installed_.end())
        installed_.push_back(c);
}

void LCViewState::removeInstalled(const LCViewConstraint* c) {
    std::erase_if(installed_, [c](const auto& p) { return p.get() == c; });
}
