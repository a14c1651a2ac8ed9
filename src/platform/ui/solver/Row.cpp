/*
 * Does the arithmetic on single tableau rows: adding, scaling, solving for a symbol and
 * substituting one row into another. The operations rely on cells being sorted by symbol with at
 * most one cell per symbol, which allows binary search and linear merging. Inserting drops
 * coefficients that cancel to nearly zero, so rounding residue does not pass for a real
 * dependency.
 */
#include "platform/ui/solver/Row.h"

#include <algorithm>
#include <cmath>

namespace qx::ui::solver {

bool nearZero(double value) {
    return std::fabs(value) < 1.0e-8;
}

// Answers the place where the symbol is or would be inserted, so callers must check for the end
// and for a different symbol.
std::vector<Row::Cell>::iterator Row::find(Symbol symbol) {
    return std::lower_bound(cells_.begin(), cells_.end(), symbol,
                            [](const Cell& c, Symbol s) { return c.first < s; });
}

void Row::insert(Symbol symbol, double coefficient) {
    auto it = find(symbol);
    if (it != cells_.end() && it->first == symbol) {
        it->second += coefficient;
        if (nearZero(it->second)) cells_.erase(it);
    } else if (!nearZero(coefficient)) {
        cells_.insert(it, {symbol, coefficient});
    }
}

// The constant is added as it is; only cells are tested for near zero. An empty row takes the
// scaled cells directly, as they are already in order.
void Row::insert(const Row& other, double coefficient) {
    constant_ += other.constant_ * coefficient;
    if (cells_.empty()) {
        cells_.reserve(other.cells_.size());
        for (const Cell& c : other.cells_) {
            const double v = c.second * coefficient;
            if (!nearZero(v)) cells_.push_back({c.first, v});
        }
        return;
    }
    // Both sorted: merge.
    std::vector<Cell> merged;
    merged.reserve(cells_.size() + other.cells_.size());
    auto a = cells_.begin();
    auto b = other.cells_.begin();
    // For example, {s1: 2, s3: 1} plus 2 x {s1: -1, s2: 4} gives {s2: 8, s3: 1}, because s1
    // cancels and is left out.
    while (a != cells_.end() || b != other.cells_.end()) {
        if (b == other.cells_.end() || (a != cells_.end() && a->first < b->first)) {
            merged.push_back(*a++);
        } else if (a == cells_.end() || b->first < a->first) {
            const double v = b->second * coefficient;
            if (!nearZero(v)) merged.push_back({b->first, v});
            ++b;
        } else {
            const double v = a->second + b->second * coefficient;
            if (!nearZero(v)) merged.push_back({a->first, v});
            ++a;
            ++b;
        }
    }
    cells_ = std::move(merged);
}

void Row::remove(Symbol symbol) {
    auto it = find(symbol);
    if (it != cells_.end() && it->first == symbol) cells_.erase(it);
}

// Keeps the meaning of "0 = row" only; on a row that reads "symbol = row" it would negate the
// symbol.
void Row::reverseSign() {
    constant_ = -constant_;
    for (Cell& c : cells_)
        c.second = -c.second;
}

void Row::solveFor(Symbol symbol) {
    auto it = find(symbol);
    if (it == cells_.end() || !(it->first == symbol)) return;
    // Moves the symbol to the other side and divides by its coefficient: 0 = 10 + 2x - s has the
    // factor -0.5 and becomes x = -5 + 0.5s.
    const double factor = -1.0 / it->second;
    cells_.erase(it);
    constant_ *= factor;
    for (Cell& c : cells_)
        c.second *= factor;
}

void Row::solveFor(Symbol lhs, Symbol rhs) {
    // Rewrites "lhs = row" as "0 = row - lhs" first, so lhs must not be in the row yet. For
    // example, y = 6 + 3x becomes x = -2 + y/3.
    insert(lhs, -1.0);
    solveFor(rhs);
}

double Row::coefficientFor(Symbol symbol) const {
    auto it = std::lower_bound(cells_.begin(), cells_.end(), symbol,
                               [](const Cell& c, Symbol s) { return c.first < s; });
    return it != cells_.end() && it->first == symbol ? it->second : 0.0;
}

bool Row::substitute(Symbol symbol, const Row& row) {
    auto it = find(symbol);
    if (it == cells_.end() || !(it->first == symbol)) return false;
    // The coefficient is read before the erase invalidates the iterator, and the cell goes before
    // the merge. With x = 3 + s, the row 4 + 2x becomes 10 + 2s.
    const double coefficient = it->second;
    cells_.erase(it);
    insert(row, coefficient);
    return true;
}

} // namespace qx::ui::solver
