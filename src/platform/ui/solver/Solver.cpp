/*
 * Keeps a tableau of linear rows optimal while constraints and edit values come and go. A
 * constraint becomes a row over non-basic symbols, one symbol of that row is made basic, and the
 * objective, which weighs errors by strength, is minimised again. The tag stored with a constraint
 * names the symbols made for it, which is how removeConstraint and suggestValue find its share of
 * the tableau later. Results reach the variables only through updateVariables, so call it after
 * the changes whose outcome is to be read.
 */
#include "platform/ui/solver/Solver.h"

#include <algorithm>

namespace qx::ui::solver {

const char* describe(SolverResult result) {
    switch (result) {
    case SolverResult::Ok:
        return "ok";
    case SolverResult::Unsatisfiable:
        return "unsatisfiable required constraint";
    case SolverResult::DuplicateConstraint:
        return "constraint already added";
    case SolverResult::UnknownConstraint:
        return "constraint not added";
    case SolverResult::DuplicateEditVariable:
        return "edit variable already added";
    case SolverResult::UnknownEditVariable:
        return "not an edit variable";
    case SolverResult::RequiredEditStrength:
        return "edit variables cannot be required";
    case SolverResult::InternalError:
        return "the solver could not optimise";
    }
    return "unknown";
}

// A variable keeps its symbol until reset, even after the constraints that name it are removed.
// Appending to ordered_ keeps that list sorted because ids only grow.
Symbol Solver::symbolFor(const Variable& variable) {
    auto it = variables_.find(variable);
    if (it != variables_.end()) return it->second;
    const Symbol s = newSymbol(Symbol::Type::External);
    variables_.emplace(variable, s);
    ordered_.emplace_back(s, variable);
    return s;
}

// The constraint as a row "0 = row" in terms of non-basic symbols, with its slack, error or
// dummy symbols; error symbols enter the objective with the constraint's strength.
Row Solver::createRow(const Constraint& constraint, Tag& tag) {
    const Expression& expr = constraint.expression();
    Row row(expr.constant);
    for (const Term& term : expr.terms) {
        if (nearZero(term.coefficient)) continue;
        const Symbol s = symbolFor(term.variable);
        // A basic variable is replaced by its row, so the new row mentions non-basic symbols only.
        if (const Row* basic = tableau_.rowFor(s))
            row.insert(*basic, term.coefficient);
        else
            row.insert(s, term.coefficient);
    }
    Row& objective = tableau_.objective();
    const double strength = constraint.strength();
    const bool required = constraint.isRequired();
    switch (constraint.relation()) {
    case Relation::LessOrEqual:
    case Relation::GreaterOrEqual: {
        const double coefficient = constraint.relation() == Relation::LessOrEqual ? 1.0 : -1.0;
        // The slack takes up the distance to the bound and the error pays for a violation. For a
        // weak x - 50 >= 0 the row is 0 = x - 50 - slack + error, so x = 30 needs an error of 20.
        const Symbol slack = newSymbol(Symbol::Type::Slack);
        tag.marker = slack;
        row.insert(slack, coefficient);
        if (!required) {
            const Symbol error = newSymbol(Symbol::Type::Error);
            tag.other = error;
            row.insert(error, -coefficient);
            objective.insert(error, strength);
        }
        break;
    }
    case Relation::Equal:
        if (!required) {
            // The pair splits a signed deviation into two non-negative parts: expression = plus -
            // minus. A deviation of 7 is plus = 7 and one of -7 is minus = 7, and both cost 7 x
            // strength.
            const Symbol plus = newSymbol(Symbol::Type::Error);
            const Symbol minus = newSymbol(Symbol::Type::Error);
            tag.marker = plus;
            tag.other = minus;
            row.insert(plus, -1.0);
            row.insert(minus, 1.0);
            objective.insert(plus, strength);
            objective.insert(minus, strength);
        } else {
            // The dummy stays out of the objective; it is there to mark the constraint's row so
            // that removal can find it.
            const Symbol dummy = newSymbol(Symbol::Type::Dummy);
            tag.marker = dummy;
            row.insert(dummy);
        }
        break;
    }
    // A non-negative constant is what lets chooseSubject go by the sign of a coefficient, and
    // gives an artificial variable a feasible start.
    if (row.constant() < 0.0) row.reverseSign();
    return row;
}

// Picks the symbol to make basic. An external one can take any sign, so it is preferred. A slack
// or error must not start negative, so it needs a negative coefficient: 0 = 5 - s gives s = 5,
// while 0 = 5 + s would give -5. An invalid symbol means neither kind was found.
Symbol Solver::chooseSubject(const Row& row, const Tag& tag) const {
    for (const auto& cell : row.cells())
        if (cell.first.isExternal()) return cell.first;
    if (tag.marker.isPivotable() && row.coefficientFor(tag.marker) < 0.0) return tag.marker;
    if (tag.other.isPivotable() && row.coefficientFor(tag.other) < 0.0) return tag.other;
    return {};
}

// Phase one for a row without a usable subject: an artificial variable is made basic with
// the row and minimised; the constraint holds when it reaches zero.
bool Solver::addWithArtificialVariable(const Row& row) {
    const Symbol art = newSymbol(Symbol::Type::Slack);
    tableau_.insertRow(art, row);
    const bool optimised = tableau_.withArtificial(
        row, [&](Row& artificial) { return tableau_.optimize(artificial); });
    bool success = false;
    if (optimised) {
        const Row* artRow = tableau_.rowFor(art);
        // A missing row means the artificial variable is non-basic and therefore zero.
        success = !artRow || nearZero(artRow->constant());
    }
    if (!success) return false;
    // Still basic at zero: it is pivoted out for another symbol before being erased, so the rest
    // of its row stays in the tableau. A row without cells says only that it is zero and can be
    // dropped.
    if (tableau_.isBasic(art)) {
        Row artRow = tableau_.takeRow(art);
        if (!artRow.cells().empty()) {
            const Symbol entering = Tableau::anyPivotableSymbol(artRow);
            if (!entering.valid()) return false;
            artRow.solveFor(art, entering);
            tableau_.substitute(entering, artRow);
            tableau_.insertRow(entering, std::move(artRow));
        }
    }
    tableau_.eraseSymbol(art);
    return true;
}

SolverResult Solver::addConstraint(const Constraint& constraint) {
    if (constraints_.count(constraint)) return SolverResult::DuplicateConstraint;
    Tag tag;
    Row row = createRow(constraint, tag);
    Symbol subject = chooseSubject(row, tag);
    // Say x = 100 is required already. Adding a second required x = 100 leaves the constant 0 and
    // is accepted with its dummy as subject; adding x = 120 leaves 20 and is refused.
    if (!subject.valid() && std::all_of(row.cells().begin(), row.cells().end(),
                                        [](const Row::Cell& c) { return c.first.isDummy(); })) {
        // Only dummies: the constraint restates what holds already, or contradicts it.
        if (!nearZero(row.constant())) return SolverResult::Unsatisfiable;
        subject = tag.marker;
    }
    if (!subject.valid()) {
        // Only required rows get here; a failed attempt restores the tableau exactly.
        Tableau::Snapshot before = tableau_.snapshot();
        if (!addWithArtificialVariable(row)) {
            tableau_.restore(std::move(before));
            return SolverResult::Unsatisfiable;
        }
    } else {
        // The subject is replaced in the existing rows before its own row goes in, because a basic
        // symbol must not appear on the right-hand side of other rows.
        row.solveFor(subject);
        tableau_.substitute(subject, row);
        tableau_.insertRow(subject, std::move(row));
    }
    constraints_.emplace(constraint, tag);
    return tableau_.optimize(tableau_.objective()) ? SolverResult::Ok : SolverResult::InternalError;
}

// Takes strength x error back out of the objective. A basic error stands there as its row, so that
// row is subtracted: with strength 10 and error = 5 + 2s, the objective loses 50 + 20s.
void Solver::removeMarkerEffects(Symbol marker, double strength) {
    if (const Row* row = tableau_.rowFor(marker))
        tableau_.objective().insert(*row, -strength);
    else
        tableau_.objective().insert(marker, -strength);
}

void Solver::removeConstraintEffects(const Constraint& constraint, const Tag& tag) {
    if (tag.marker.type == Symbol::Type::Error)
        removeMarkerEffects(tag.marker, constraint.strength());
    if (tag.other.type == Symbol::Type::Error)
        removeMarkerEffects(tag.other, constraint.strength());
}

SolverResult Solver::removeConstraint(const Constraint& constraint) {
    auto it = constraints_.find(constraint);
    if (it == constraints_.end()) return SolverResult::UnknownConstraint;
    // Copied because the erase below destroys the stored tag.
    const Tag tag = it->second;
    constraints_.erase(it);
    // Must come before the marker's row is taken out, since a basic error's share of the objective
    // is worked out from that row.
    removeConstraintEffects(constraint, tag);
    if (tableau_.isBasic(tag.marker)) {
        tableau_.takeRow(tag.marker);
    } else {
        // A non-basic marker may occur in several rows. Pivoting makes it basic, which gathers the
        // constraint into one row that can be taken out.
        const std::optional<Symbol> leaving = tableau_.markerLeavingRow(tag.marker);
        if (!leaving) return SolverResult::InternalError;
        tableau_.pivot(*leaving, tag.marker);
        tableau_.takeRow(tag.marker);
    }
    return tableau_.optimize(tableau_.objective()) ? SolverResult::Ok : SolverResult::InternalError;
}

bool Solver::hasConstraint(const Constraint& constraint) const {
    return constraints_.count(constraint) != 0;
}

SolverResult Solver::addEditVariable(const Variable& variable, double strength) {
    if (edits_.count(variable)) return SolverResult::DuplicateEditVariable;
    if (Strength::isRequired(strength)) return SolverResult::RequiredEditStrength;
    // The edit is the weak equality variable = 0, so the variable is drawn towards 0 until
    // suggestValue moves the target. The constant 0 in EditInfo matches this.
    Constraint constraint(Expression(variable), Relation::Equal, strength);
    const SolverResult result = addConstraint(constraint);
    if (result != SolverResult::Ok) return result;
    edits_.emplace(variable, EditInfo{constraints_.at(constraint), constraint, 0});
    return SolverResult::Ok;
}

SolverResult Solver::removeEditVariable(const Variable& variable) {
    auto it = edits_.find(variable);
    if (it == edits_.end()) return SolverResult::UnknownEditVariable;
    // The copy keeps the constraint alive after the erase destroys the entry that holds it.
    const Constraint constraint = it->second.constraint;
    edits_.erase(it);
    return removeConstraint(constraint);
}

bool Solver::hasEditVariable(const Variable& variable) const {
    return edits_.count(variable) != 0;
}

SolverResult Solver::suggestValue(const Variable& variable, double value) {
    auto it = edits_.find(variable);
    if (it == edits_.end()) return SolverResult::UnknownEditVariable;
    EditInfo& info = it->second;
    // Only the change since the last suggestion is applied: going from 100 to 140 shifts the
    // constants by 40, with no constraint removed or added.
    const double delta = value - info.constant;
    info.constant = value;
    // The row stands for variable - target = plus - minus. Raising the target therefore lowers a
    // basic plus by delta and raises a basic minus by delta.
    if (Row* row = tableau_.rowFor(info.tag.marker)) {
        if (row->add(-delta) < 0.0) tableau_.markInfeasible(info.tag.marker);
    } else if (Row* other = tableau_.rowFor(info.tag.other)) {
        if (other->add(delta) < 0.0) tableau_.markInfeasible(info.tag.other);
    } else {
        // With both errors non-basic, the shift reaches each row through its marker coefficient:
        // variable = 100 + plus - minus becomes 140 + plus - minus for a delta of 40.
        tableau_.forEachRowContaining(info.tag.marker, [&](Symbol basic, Row& row) {
            const double c = row.coefficientFor(info.tag.marker);
            if (c == 0.0) return;
            // External symbols may be negative, so only other basic symbols are marked for repair.
            if (row.add(delta * c) < 0.0 && !basic.isExternal()) tableau_.markInfeasible(basic);
        });
    }
    // Moving constants can leave rows negative; the dual simplex works off the marked ones.
    return tableau_.dualOptimize() ? SolverResult::Ok : SolverResult::InternalError;
}

// A basic variable takes its row's constant; a parametric one is zero.
void Solver::updateVariables() {
    const Tableau::Rows& rows = tableau_.rows();
    auto row = rows.begin();
    // Both sequences ascend by symbol, so the row position only moves forward and one pass is
    // enough.
    for (const auto& [symbol, variable] : ordered_) {
        while (row != rows.end() && row->first < symbol)
            ++row;
        variable.setValue(row != rows.end() && row->first == symbol ? row->second.constant() : 0.0);
    }
}

// The symbol counter keeps running, so new symbols never repeat old ids. The callers' variables
// keep the values last written to them.
void Solver::reset() {
    tableau_.clear();
    constraints_.clear();
    variables_.clear();
    ordered_.clear();
    edits_.clear();
}

} // namespace qx::ui::solver
