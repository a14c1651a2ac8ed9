/*
 * Holds a linear program in solved form, one row per basic symbol, and improves it one exchange of
 * symbols at a time. optimize and dualOptimize each choose an entering and a leaving symbol and
 * hand the pair to pivot, which rewrites the other rows through substitute. rows_ and columns_
 * change together in insertRow, takeRow and substitute, so a row put in or taken out by another
 * path would leave the index behind. substitute also queues rows that turn negative in
 * infeasible_, and dualOptimize works that queue off.
 */
#include "platform/ui/solver/Tableau.h"

#include <algorithm>
#include <limits>

namespace qx::ui::solver {

// Dummy symbols are not indexed: they pile up in rows along chains of required equalities
// (a row can hold hundreds), and only removing a constraint asks for them, which scans.
void Tableau::indexRow(Symbol basic, const Row& row) {
    for (const auto& cell : row.cells())
        if (!cell.first.isDummy()) columns_[cell.first].insert(basic);
}

void Tableau::unindexRow(Symbol basic, const Row& row) {
    for (const auto& cell : row.cells()) {
        if (cell.first.isDummy()) continue;
        auto it = columns_.find(cell.first);
        // A cell without a column is passed over, and a column that loses its last row is erased
        // with it.
        if (it == columns_.end()) continue;
        it->second.erase(basic);
        if (it->second.empty()) columns_.erase(it);
    }
}

// Both rows' cells are sorted: walk them together and touch only what changed.
void Tableau::reindex(Symbol basic, const Row& before, const Row& after) {
    auto a = before.cells().begin(), aEnd = before.cells().end();
    auto b = after.cells().begin(), bEnd = after.cells().end();
    // The merge goes by symbol order. With cells 3 and 5 before and 3 and 7 after, 3 advances both
    // sides, 5 loses this row from its column and 7 gains it. A symbol on both sides needs no work
    // even if its coefficient changed, since the index records only presence.
    while (a != aEnd || b != bEnd) {
        if (a != aEnd && a->first.isDummy()) {
            ++a;
        } else if (b != bEnd && b->first.isDummy()) {
            ++b;
        } else if (b == bEnd || (a != aEnd && a->first < b->first)) {
            auto it = columns_.find(a->first);
            if (it != columns_.end()) {
                it->second.erase(basic);
                if (it->second.empty()) columns_.erase(it);
            }
            ++a;
        } else if (a == aEnd || b->first < a->first) {
            columns_[b->first].insert(basic);
            ++b;
        } else {
            ++a;
            ++b;
        }
    }
}

void Tableau::rebuildIndex() {
    columns_.clear();
    for (const auto& [basic, row] : rows_)
        indexRow(basic, row);
}

void Tableau::insertRow(Symbol basic, Row row) {
    // An old row under the same symbol has to go first: emplace does not overwrite an existing
    // key, and the old cells would stay in the index.
    if (auto it = rows_.find(basic); it != rows_.end()) {
        unindexRow(basic, it->second);
        rows_.erase(it);
    }
    // Indexing comes before the move, which may leave the row without cells.
    indexRow(basic, row);
    rows_.emplace(basic, std::move(row));
}

std::vector<Symbol> Tableau::rowsContaining(Symbol symbol) const {
    // Dummies have no column, so every row is asked. rows_ is an ordered map, which puts this
    // result in symbol order without a sort.
    if (symbol.isDummy()) {
        std::vector<Symbol> basics;
        for (const auto& [basic, row] : rows_)
            if (row.coefficientFor(symbol) != 0.0) basics.push_back(basic);
        return basics;
    }
    auto it = columns_.find(symbol);
    if (it == columns_.end()) return {};
    std::vector<Symbol> basics(it->second.begin(), it->second.end());
    std::sort(basics.begin(), basics.end()); // a fixed order, whatever the hashing
    return basics;
}

Row* Tableau::rowFor(Symbol basic) {
    auto it = rows_.find(basic);
    return it == rows_.end() ? nullptr : &it->second;
}

// The symbol must be basic, since the lookup is used as found. The row is moved out before the
// erase because unindexRow still needs its cells.
Row Tableau::takeRow(Symbol basic) {
    auto it = rows_.find(basic);
    Row row = std::move(it->second);
    rows_.erase(it);
    unindexRow(basic, row);
    return row;
}

void Tableau::substitute(Symbol symbol, const Row& row) {
    for (Symbol basic : rowsContaining(symbol)) {
        Row& r = rows_.at(basic);
        // The row is changed in place, so reindex needs a copy of the old cells to compare with.
        const Row before = r;
        r.substitute(symbol, row);
        reindex(basic, before, r);
        // External symbols are free and may be negative, so only the others are queued. A row can
        // be queued twice or recover later; dualOptimize checks again when it takes the entry.
        if (!basic.isExternal() && r.constant() < 0.0) infeasible_.push_back(basic);
    }
    objective_.substitute(symbol, row);
    if (artificial_) artificial_->substitute(symbol, row);
}

void Tableau::eraseSymbol(Symbol symbol) {
    for (auto& entry : rows_)
        entry.second.remove(symbol);
    objective_.remove(symbol);
}

// The leaving row is out of the tableau while the others are rewritten, so it is not substituted
// into itself. For example, s = 10 - 2e becomes e = 5 - 0.5s, and that expression replaces e
// elsewhere. The entering symbol needs a nonzero coefficient in the row.
void Tableau::pivot(Symbol leaving, Symbol entering) {
    Row row = takeRow(leaving);
    row.solveFor(leaving, entering);
    substitute(entering, row);
    insertRow(entering, std::move(row));
}

// The reference must be to a row that substitute rewrites, the tableau's own objective or the
// installed artificial one. A separate copy would not change after a pivot, and the loop would go
// on choosing from old coefficients.
bool Tableau::optimize(Row& objective) {
    for (;;) {
        const Symbol entering = enteringSymbol(objective);
        if (!entering.valid()) return true;
        const std::optional<Symbol> leaving = leavingRow(entering);
        if (!leaving) {
            // The objective is a sum of weighted errors, never below zero, so a direction
            // without bound can only come from rounding: a free variable left with a tiny
            // coefficient after its terms cancelled. Drop that cell and go on.
            if (objective.coefficientFor(entering) > -1e-6) {
                objective.remove(entering);
                continue;
            }
            return false;
        }
        pivot(*leaving, entering);
    }
}

bool Tableau::dualOptimize() {
    while (!infeasible_.empty()) {
        const Symbol leaving = infeasible_.back();
        infeasible_.pop_back();
        auto it = rows_.find(leaving);
        // Queue entries can be out of date: the symbol may have left the basis, or a later pivot
        // may have lifted its constant to zero or above.
        if (it == rows_.end() || nearZero(it->second.constant()) || it->second.constant() >= 0)
            continue;
        const Symbol entering = dualEnteringSymbol(it->second);
        if (!entering.valid()) {
            // The rest of the queue is dropped on failure, so the next run does not start with
            // this one's entries.
            infeasible_.clear();
            return false;
        }
        pivot(leaving, entering);
    }
    return true;
}

// Takes the first negative coefficient, the lowest symbol in order. leavingRow keeps the lowest
// symbol on equal ratios too; together this is Bland's rule, which keeps pivots that gain nothing
// from going round in a circle.
Symbol Tableau::enteringSymbol(const Row& objective) const {
    for (const auto& [symbol, coefficient] : objective.cells())
        if (!symbol.isDummy() && coefficient < 0.0) return symbol;
    return {};
}

// The smallest ratio keeps the objective's coefficients from turning negative. With objective
// coefficients 6 and 2 and row coefficients 3 and 0.5, the ratios are 2 and 4, so the first
// enters. Without a positive coefficient nothing can raise the row to zero, and the invalid symbol
// says so.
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
    for (Symbol basic : rowsContaining(entering)) {
        if (basic.isExternal()) continue;
        const Row& row = rows_.at(basic);
        const double c = row.coefficientFor(entering);
        if (c < 0.0) {
            // This is how far the entering symbol can grow before the row's own reaches zero: 10 -
            // 2e allows 5. The tightest row leaves.
            const double r = -row.constant() / c;
            if (r < ratio) {
                ratio = r;
                found = basic;
            }
        }
    }
    return found;
}

// Candidates are ranked in three groups: restricted rows with a negative coefficient, then
// restricted rows with a positive one, then external rows. The first two take their smallest
// ratio; among external rows the last one met is kept, as they have no bound to compare.
std::optional<Symbol> Tableau::markerLeavingRow(Symbol marker) const {
    const double dmax = std::numeric_limits<double>::max();
    double r1 = dmax, r2 = dmax;
    std::optional<Symbol> first, second, third;
    for (Symbol basic : rowsContaining(marker)) {
        const Row& row = rows_.at(basic);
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
    // A snapshot carries only rows and objective. The index is derived from the rows again, and
    // the queue and artificial objective are dropped because they belong to the state being
    // replaced.
    rebuildIndex();
    infeasible_.clear();
    artificial_.reset();
}

void Tableau::clear() {
    restore({});
}

} // namespace qx::ui::solver
