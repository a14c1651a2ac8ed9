#include "platform/ui/solver/Tableau.h"

#include <limits>

namespace qx::ui::solver {

Row* Tableau::rowFor(Symbol basic) {
    auto it = rows_.find(basic);
    return it == rows_.end() ? nullptr : &it->second;
}

Row Tableau::takeRow(Symbol basic) {
    auto it = rows_.find(basic);
    Row row = std::move(it->second);
    rows_.erase(it);
    return row;
}

void Tableau::substitute(Symbol symbol, const Row& row) {
    for (auto& [basic, r] : rows_) {
        if (r.substitute(symbol, row) && !basic.isExternal() && r.constant() < 0.0)
            infeasible_.push_back(basic);
    }
    objective_.substitute(symbol, row);
    if (artificial_) artificial_->substitute(symbol, row);
}

void Tableau::eraseSymbol(Symbol symbol) {
    for (auto& entry : rows_)
        entry.second.remove(symbol);
    objective_.remove(symbol);
}

void Tableau::pivot(Symbol leaving, Symbol entering) {
    Row row = takeRow(leaving);
    row.solveFor(leaving, entering);
    substitute(entering, row);
    rows_[entering] = std::move(row);
}

bool Tableau::optimize(Row& objective) {
    for (;;) {
        const Symbol entering = enteringSymbol(objective);
        if (!entering.valid()) return true;
        const std::optional<Symbol> leaving = leavingRow(entering);
        if (!leaving) return false;
        pivot(*leaving, entering);
    }
}

bool Tableau::dualOptimize() {
    while (!infeasible_.empty()) {
        const Symbol leaving = infeasible_.back();
        infeasible_.pop_back();
        auto it = rows_.find(leaving);
        if (it == rows_.end() || nearZero(it->second.constant()) || it->second.constant() >= 0)
            continue;
        const Symbol entering = dualEnteringSymbol(it->second);
        if (!entering.valid()) {
            infeasible_.clear();
            return false;
        }
        pivot(leaving, entering);
    }
    return true;
}

Symbol Tableau::enteringSymbol(const Row& objective) const {
    for (const auto& [symbol, coefficient] : objective.cells())
        if (!symbol.isDummy() && coefficient < 0.0) return symbol;
    return {};
}

Symbol Tableau::dualEnteringSymbol(const Row& row) const {
    Symbol entering;
    double ratio = std::numeric_limits<double>::max();
    for (const auto& [symbol, coefficient] : row.cells()) {
        if (coefficient > 0.0 && !symbol.isDummy()) {
            const double r = objective_.coefficientFor(symbol) / coefficient;
            if (r < ratio) {
                ratio = r;
                entering = symbol;
            }
        }
    }
    return entering;
}

std::optional<Symbol> Tableau::leavingRow(Symbol entering) const {
    double ratio = std::numeric_limits<double>::max();
    std::optional<Symbol> found;
    for (const auto& [basic, row] : rows_) {
        if (basic.isExternal()) continue;
        const double c = row.coefficientFor(entering);
        if (c < 0.0) {
            const double r = -row.constant() / c;
            if (r < ratio) {
                ratio = r;
                found = basic;
            }
        }
    }
    return found;
}

std::optional<Symbol> Tableau::markerLeavingRow(Symbol marker) const {
    const double dmax = std::numeric_limits<double>::max();
    double r1 = dmax, r2 = dmax;
    std::optional<Symbol> first, second, third;
    for (const auto& [basic, row] : rows_) {
        const double c = row.coefficientFor(marker);
        if (c == 0.0) continue;
        if (basic.isExternal()) {
            third = basic;
        } else if (c < 0.0) {
            const double r = -row.constant() / c;
            if (r < r1) {
                r1 = r;
                first = basic;
            }
        } else {
            const double r = row.constant() / c;
            if (r < r2) {
                r2 = r;
                second = basic;
            }
        }
    }
    if (first) return first;
    if (second) return second;
    return third;
}

Symbol Tableau::anyPivotableSymbol(const Row& row) {
    for (const auto& cell : row.cells())
        if (cell.first.isPivotable()) return cell.first;
    return {};
}

void Tableau::restore(Snapshot snapshot) {
    rows_ = std::move(snapshot.rows);
    objective_ = std::move(snapshot.objective);
    infeasible_.clear();
    artificial_.reset();
}

void Tableau::clear() {
    restore({});
}

} // namespace qx::ui::solver
