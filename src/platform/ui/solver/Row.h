#pragma once
#include "platform/ui/solver/Symbol.h"

#include <utility>
#include <vector>

namespace qx::ui::solver {

// One row of the tableau: constant + sum of coefficient x symbol, the cells sorted by symbol.
// A row in the tableau reads "basic symbol = row"; a row being built reads "0 = row".
class Row {
public:
    using Cell = std::pair<Symbol, double>;

    Row() = default;
    explicit Row(double constant) : constant_(constant) {}

    double constant() const { return constant_; }
    const std::vector<Cell>& cells() const { return cells_; }
    // Adds to the constant; answers the new constant.
    double add(double value) { return constant_ += value; }
    // Adds coefficient x symbol (a cell that cancels to zero goes away).
    void insert(Symbol symbol, double coefficient = 1.0);
    // Adds coefficient x other row.
    void insert(const Row& other, double coefficient = 1.0);
    void remove(Symbol symbol);
    void reverseSign();
    // Turns "0 = row" holding symbol into "symbol = row'".
    void solveFor(Symbol symbol);
    // Turns "lhs = row" holding rhs into "rhs = row'".
    void solveFor(Symbol lhs, Symbol rhs);
    double coefficientFor(Symbol symbol) const;
    // Replaces symbol by the row's expression; answers whether the symbol was present.
    bool substitute(Symbol symbol, const Row& row);

private:
    std::vector<Cell>::iterator find(Symbol symbol);
    double constant_ = 0;
    std::vector<Cell> cells_;
};

bool nearZero(double value);

} // namespace qx::ui::solver
