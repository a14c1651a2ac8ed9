#pragma once
#include "platform/ui/solver/Row.h"

#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qx::ui::solver {

// The simplex tableau: one row per basic symbol, the objective row, and the list of rows made
// infeasible by a change of constants. It runs the primal simplex (optimize) after a
// constraint is added or removed and the dual simplex (dualOptimize) after an edit value
// moves, so each change costs only the pivots it needs. A column index (which rows hold a
// symbol) keeps substitutions proportional to the rows they touch, not to the tableau's size.
class Tableau {
public:
    using Rows = std::map<Symbol, Row>;
    using Basics = std::unordered_set<Symbol, SymbolHash>;

    const Rows& rows() const { return rows_; }
    Row* rowFor(Symbol basic);
    bool isBasic(Symbol symbol) const { return rows_.count(symbol) != 0; }
    void insertRow(Symbol basic, Row row);
    // The basic symbols whose rows hold the symbol, in symbol order (a copy: callers may
    // change rows while they walk it).
    std::vector<Symbol> rowsContaining(Symbol symbol) const;
    // Calls visit(basic, row) for every row holding the symbol, in symbol order. visit may
    // change the rows' constants but not their cells.
    template <class F> void forEachRowContaining(Symbol symbol, F&& visit) {
        const std::vector<Symbol> basics = rowsContaining(symbol);
        // Many of the rows (a window's width in every row's position): one walk beside the
        // tableau's rows costs less than a lookup for each.
        if (basics.size() * 8 >= rows_.size()) {
            auto it = rows_.begin();
            for (Symbol basic : basics) {
                while (it != rows_.end() && it->first < basic)
                    ++it;
                if (it == rows_.end()) return;
                if (it->first == basic) visit(basic, it->second);
            }
            return;
        }
        for (Symbol basic : basics)
            if (Row* row = rowFor(basic)) visit(basic, *row);
    }
    // Removes and answers the row of a basic symbol.
    Row takeRow(Symbol basic);
    Row& objective() { return objective_; }

    // Replaces the symbol everywhere (rows, objective, the artificial objective) by the row's
    // expression; restricted rows that turn negative are queued for the dual simplex.
    void substitute(Symbol symbol, const Row& row);
    // Removes the symbol from every row and the objective (it is then zero).
    void eraseSymbol(Symbol symbol);
    // Makes `entering` basic in place of `leaving`.
    void pivot(Symbol leaving, Symbol entering);

    // Minimises the objective (the tableau's own, or the artificial one while it is set).
    // False when the objective is unbounded (cannot happen for layout systems).
    bool optimize(Row& objective);
    bool dualOptimize();
    void markInfeasible(Symbol basic) { infeasible_.push_back(basic); }

    // The row to leave the basis when a constraint's marker is to enter it on removal.
    std::optional<Symbol> markerLeavingRow(Symbol marker) const;
    // The first pivotable symbol of a row (for the artificial variable's row).
    static Symbol anyPivotableSymbol(const Row& row);

    // Runs `run` with an artificial objective installed (kept up to date by substitute).
    template <class F> auto withArtificial(const Row& artificial, F&& run) {
        artificial_ = artificial;
        struct Reset {
            std::optional<Row>& slot;
            ~Reset() { slot.reset(); }
        } reset{artificial_};
        return run(*artificial_);
    }

    struct Snapshot {
        Rows rows;
        Row objective;
    };
    Snapshot snapshot() const { return {rows_, objective_}; }
    void restore(Snapshot snapshot);
    void clear();

private:
    Symbol enteringSymbol(const Row& objective) const;
    Symbol dualEnteringSymbol(const Row& row) const;
    std::optional<Symbol> leavingRow(Symbol entering) const;

    void indexRow(Symbol basic, const Row& row);
    void unindexRow(Symbol basic, const Row& row);
    void reindex(Symbol basic, const Row& before, const Row& after);
    void rebuildIndex();

    Rows rows_;
    std::unordered_map<Symbol, Basics, SymbolHash> columns_;
    Row objective_;
    std::optional<Row> artificial_;
    std::vector<Symbol> infeasible_;
};

} // namespace qx::ui::solver
