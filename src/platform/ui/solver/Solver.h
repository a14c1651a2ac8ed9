#pragma once
#include "platform/ui/solver/Constraint.h"
#include "platform/ui/solver/Tableau.h"

#include <unordered_map>
#include <utility>
#include <vector>

namespace qx::ui::solver {

enum class SolverResult {
    Ok,
    Unsatisfiable, // a required constraint conflicts with the required ones present
    DuplicateConstraint,
    UnknownConstraint,
    DuplicateEditVariable,
    UnknownEditVariable,
    RequiredEditStrength, // edit variables must be weaker than required
    InternalError,        // the tableau could not be optimised (reported, never thrown)
};

const char* describe(SolverResult result);

// An incremental simplex solver for linear equalities and inequalities with strengths:
// required constraints hold exactly, weaker ones are met as far as their weighted errors
// allow. Constraints are added and removed one at a time without rebuilding; edit variables
// take suggested values (a window's width and height) and are re-solved by the dual simplex.
// A failed add leaves the solver as it was.
class Solver {
public:
    SolverResult addConstraint(const Constraint& constraint);
    SolverResult removeConstraint(const Constraint& constraint);
    bool hasConstraint(const Constraint& constraint) const;

    SolverResult addEditVariable(const Variable& variable, double strength);
    SolverResult removeEditVariable(const Variable& variable);
    bool hasEditVariable(const Variable& variable) const;
    SolverResult suggestValue(const Variable& variable, double value);

    // Writes the current solution into the variables.
    void updateVariables();
    // Forgets everything.
    void reset();

    size_t constraintCount() const { return constraints_.size(); }
    size_t rowCount() const { return tableau_.rows().size(); }
    size_t variableCount() const { return variables_.size(); }

private:
    struct Tag {
        Symbol marker;
        Symbol other;
    };
    struct EditInfo {
        Tag tag;
        Constraint constraint;
        double constant = 0;
    };

    Symbol newSymbol(Symbol::Type type) { return Symbol{++nextId_, type}; }
    Symbol symbolFor(const Variable& variable);
    Row createRow(const Constraint& constraint, Tag& tag);
    Symbol chooseSubject(const Row& row, const Tag& tag) const;
    bool addWithArtificialVariable(const Row& row);
    void removeConstraintEffects(const Constraint& constraint, const Tag& tag);
    void removeMarkerEffects(Symbol marker, double strength);

    Tableau tableau_;
    std::unordered_map<Constraint, Tag, ConstraintHash> constraints_;
    std::unordered_map<Variable, Symbol, VariableHash> variables_;
    // The same variables in symbol order (symbols are numbered as they are made), so that
    // updateVariables walks them beside the tableau's rows instead of looking each row up.
    std::vector<std::pair<Symbol, Variable>> ordered_;
    std::unordered_map<Variable, EditInfo, VariableHash> edits_;
    std::uint64_t nextId_ = 0;
};

} // namespace qx::ui::solver
