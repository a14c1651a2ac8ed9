/*
 * Runs the block-based constraint calls for one widget. Making, updating and remaking share run
 * and differ only in the two flags it sets on the maker, while the key and the installed
 * constraints are read from the widget's LCViewState.
 */
#include "layout/LCView.h"

#include "layout/LCDebugAdditions.h"
#include "layout/LCViewState.h"
#include "platform/foundation/Log.h"
#include "platform/ui/layout/View.h"

std::vector<LCConstraintPtr> LCView::run(const Block& block, bool update, bool remove) {
    LCDebugAdditions::install();
    if (!view_) {
        qx::Log::write("LCView: no view to make constraints for");
        return {};
    }
    qx::ui::View::setTranslatesAutoresizingMaskIntoConstraints(view_, false);
    auto maker = LCConstraintMaker::create(view_);
    maker->updateExisting = update;
    maker->removeExisting = remove;
    // An empty std::function would throw if called; it is skipped, and install still runs.
    if (block) block(*maker);
    return maker->install();
}

std::vector<LCConstraintPtr> LCView::lc_makeConstraints(const Block& block) {
    return run(block, false, false);
}

std::vector<LCConstraintPtr> LCView::lc_updateConstraints(const Block& block) {
    return run(block, true, false);
}

std::vector<LCConstraintPtr> LCView::lc_remakeConstraints(const Block& block) {
    return run(block, false, true);
}

LCViewAttributePtr LCView::lc_attribute(std::int64_t attribute) const {
    return std::make_shared<LCViewAttribute>(view_, attribute);
}

// Uses of rather than ensure, so asking for a key does not create state on the widget.
LCKey LCView::lc_key() const {
    const LCViewState* s = LCViewState::of(view_);
    return s ? s->key : LCKey{};
}

void LCView::setLc_key(LCKey key) {
    if (LCViewState* s = LCViewState::ensure(view_)) s->key = std::move(key);
}

// The outer loop climbs from other, so the first match is the nearest: for two siblings it is
// their parent.
QWidget* LCView::lc_closestCommonSuperview(QWidget* other) const {
    for (QWidget* b = other; b; b = b->parentWidget())
        for (QWidget* a = view_; a; a = a->parentWidget())
            if (a == b) return a;
    return nullptr;
}

std::vector<LCViewConstraintPtr> LCView::lc_installedConstraints() const {
    LCViewState* s = LCViewState::ensure(view_);
    return s ? s->installed() : std::vector<LCViewConstraintPtr>{};
}
