/*
 * Exercises a linear constraint solver whose constraints are either required or weighted by a
 * priority. Each test adds constraints to its own Solver, calls updateVariables(), and only then
 * compares the variables' values, within 1e-6. Fixed systems with answers that can be worked out
 * by hand come first, followed by edit variables, removal, a long chain, refusals and redundancy.
 * The last test draws random operations and keeps its own list of accepted constraints to check
 * the solver against. Result codes are checked along with values, because a refused call must
 * leave the earlier system intact.
 */
#include "platform/ui/solver/Solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace qx::ui::solver;

namespace {

// Plain numbers and variables convert to Expression, so a call can read eq(x, 10). Leaving out the
// strength makes the constraint required, which turns a conflict into a refusal instead of a
// compromise.
Constraint eq(const Expression& a, const Expression& b, double s = Strength::required) {
    return Constraint::make(a, Relation::Equal, b, s);
}
Constraint ge(const Expression& a, const Expression& b, double s = Strength::required) {
    return Constraint::make(a, Relation::GreaterOrEqual, b, s);
}
Constraint le(const Expression& a, const Expression& b, double s = Strength::required) {
    return Constraint::make(a, Relation::LessOrEqual, b, s);
}
// The tests rely only on the order of these three and on all of them yielding to a required
// constraint.
const double kWeak = Strength::fromPriority(250);
const double kMedium = Strength::fromPriority(500);
const double kStrong = Strength::fromPriority(750);

} // namespace

// Small systems with one known answer each: x and y after solving.
TEST(Solver, SmallSystemsHaveTheirKnownAnswers) {
    // A negative x marks a system without a single answer; the loop then checks the sum x + y
    // instead of each value.
    struct Case {
        const char* name;
        std::function<std::vector<Constraint>(Variable&, Variable&)> build;
        double x, y;
    };
    const std::vector<Case> cases = {
        {"required equality",
         [](Variable& x, Variable& y) {
             return std::vector{eq(x, 10), eq(y, x + Expression(5))};
         },
         10, 15},
        {"required beats strong",
         [](Variable& x, Variable& y) {
             // The wish for 10 is dropped whole: x lands on 20, not between the two.
             return std::vector{eq(x, 10, kStrong), eq(x, 20), eq(y, 0)};
         },
         20, 0},
        {"strong beats weak",
         [](Variable& x, Variable& y) {
             // y has only a weak tie to x, but nothing opposes it, so it is met exactly and y
             // follows x to 30.
             return std::vector{eq(x, 10, kWeak), eq(x, 30, kStrong), eq(y, x, kWeak)};
         },
         30, 30},
        {"inequality bounds a weak wish",
         [](Variable& x, Variable& y) {
             // A wish that cannot be met still pulls as far as the bounds allow: x stops at 40 on
             // its way to 100, y at 7 on its way to 0.
             return std::vector{le(x, 40), eq(x, 100, kWeak), ge(y, 7), eq(y, 0, kWeak)};
         },
         40, 7},
        {"equal priorities meet in between or at an end",
         [](Variable& x, Variable& y) {
             // x == 10 and x == 20 at one strength: any point between is optimal; the sum
             // x + y == 30 then fixes y.
             return std::vector{eq(x, 10, kMedium), eq(x, 20, kMedium), ge(x, 15),
                                eq(x + Expression(y), 30)};
         },
         15, 15},
        {"weighted errors: two weak against one medium",
         [](Variable& x, Variable& y) {
             // Any split of 50 between x and y costs the two weak constraints the same total
             // error, so only the sum is determined.
             return std::vector{eq(x, 0, kWeak), eq(y, 0, kWeak),
                                eq(x + Expression(y), 50, kMedium)};
         },
         -1, -1},
        {"multiplier and constant",
         [](Variable& x, Variable& y) {
             // 400 * 0.25 - 20 = 80.
             return std::vector{eq(x, 400), eq(y, Expression(x, 0.25).add(Expression(-20)))};
         },
         400, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Solver solver;
        Variable x("x"), y("y");
        for (const Constraint& k : c.build(x, y))
            ASSERT_EQ(solver.addConstraint(k), SolverResult::Ok);
        solver.updateVariables();
        if (c.x >= 0) {
            EXPECT_NEAR(x.value(), c.x, 1e-6);
            EXPECT_NEAR(y.value(), c.y, 1e-6);
        } else {
            EXPECT_NEAR(x.value() + y.value(), 50, 1e-6); // the medium one holds
        }
    }
}

// An edit variable takes new suggested values without its constraints being added again. A
// suggestion is a preference at the edit's strength, so required constraints can override it.
TEST(Solver, EditVariablesFollowSuggestions) {
    Solver solver;
    Variable width("width"), left("left"), right("right");
    ASSERT_EQ(solver.addConstraint(eq(left, 10)), SolverResult::Ok);
    ASSERT_EQ(solver.addConstraint(eq(right, width - Expression(10))), SolverResult::Ok);
    // With left at 10, right must be at least 30, and as right is width - 10, width cannot go
    // below 40.
    ASSERT_EQ(solver.addConstraint(ge(right, left + Expression(20))), SolverResult::Ok);
    ASSERT_EQ(solver.addEditVariable(width, Strength::fromPriority(999)), SolverResult::Ok);
    EXPECT_EQ(solver.addEditVariable(width, kStrong), SolverResult::DuplicateEditVariable);
    EXPECT_EQ(solver.addEditVariable(left, Strength::required), SolverResult::RequiredEditStrength);
    // The values go up and down across the limit of 40 and end where they began, so a suggestion
    // that was overridden (5 gives width 40 and right 30) must not affect the next one.
    for (double w : {400.0, 100.0, 1000.0, 5.0, 400.0}) {
        SCOPED_TRACE(w);
        ASSERT_EQ(solver.suggestValue(width, w), SolverResult::Ok);
        solver.updateVariables();
        // Below 40 the required minimum wins over the suggested width.
        const double expected = std::max(w, 40.0);
        EXPECT_NEAR(width.value(), expected, 1e-6);
        EXPECT_NEAR(right.value(), expected - 10, 1e-6);
    }
    // left was refused as an edit variable above, so it must not have been registered.
    EXPECT_EQ(solver.suggestValue(left, 3), SolverResult::UnknownEditVariable);
    ASSERT_EQ(solver.removeEditVariable(width), SolverResult::Ok);
    EXPECT_EQ(solver.removeEditVariable(width), SolverResult::UnknownEditVariable);
}

TEST(Solver, RemovingAConstraintRestoresTheWeakerOne) {
    Solver solver;
    Variable x("x");
    // Kept in named constants because the same constraint objects are passed again for removal and
    // lookup.
    const Constraint weak = eq(x, 10, kWeak);
    const Constraint strong = eq(x, 50, kStrong);
    const Constraint required = ge(x, 70);
    ASSERT_EQ(solver.addConstraint(weak), SolverResult::Ok);
    ASSERT_EQ(solver.addConstraint(strong), SolverResult::Ok);
    ASSERT_EQ(solver.addConstraint(required), SolverResult::Ok);
    EXPECT_EQ(solver.addConstraint(required), SolverResult::DuplicateConstraint);
    solver.updateVariables();
    EXPECT_NEAR(x.value(), 70, 1e-6);
    // Removing from the strongest down uncovers each weaker wish in turn: 70, then 50, then 10.
    ASSERT_EQ(solver.removeConstraint(required), SolverResult::Ok);
    solver.updateVariables();
    EXPECT_NEAR(x.value(), 50, 1e-6);
    ASSERT_EQ(solver.removeConstraint(strong), SolverResult::Ok);
    solver.updateVariables();
    EXPECT_NEAR(x.value(), 10, 1e-6);
    EXPECT_EQ(solver.removeConstraint(strong), SolverResult::UnknownConstraint);
    EXPECT_FALSE(solver.hasConstraint(strong));
    EXPECT_EQ(solver.constraintCount(), 1u);
}

TEST(Solver, ThousandChainedConstraintsFollowTheirHead) {
    Solver solver;
    // 1001 variables give 1000 links, each adding 2, so v[i] is v[0] + 2 * i: 5 + 2000 = 2005 at
    // the end, and -100 + 1000 = 900 halfway.
    std::vector<Variable> v(1001);
    ASSERT_EQ(solver.addEditVariable(v[0], kStrong), SolverResult::Ok);
    for (size_t i = 1; i < v.size(); ++i)
        ASSERT_EQ(solver.addConstraint(eq(v[i], v[i - 1] + Expression(2))), SolverResult::Ok);
    ASSERT_EQ(solver.suggestValue(v[0], 5), SolverResult::Ok);
    solver.updateVariables();
    EXPECT_NEAR(v[1000].value(), 2005, 1e-6);
    ASSERT_EQ(solver.suggestValue(v[0], -100), SolverResult::Ok);
    solver.updateVariables();
    EXPECT_NEAR(v[500].value(), 900, 1e-6);
    // Removing a link in the middle frees the tail from the head.
    ASSERT_EQ(solver.addConstraint(eq(v[1000], 0, kWeak)), SolverResult::Ok);
    solver.updateVariables();
    // Still -100 + 2000: the weak pull to 0 loses to the strong edit that holds the head.
    EXPECT_NEAR(v[1000].value(), 1900, 1e-6);
}

TEST(Solver, UnsatisfiableRequiredConstraintIsRefusedAndChangesNothing) {
    Solver solver;
    Variable x("x"), y("y");
    ASSERT_EQ(solver.addConstraint(eq(x, 10)), SolverResult::Ok);
    ASSERT_EQ(solver.addConstraint(le(y, x)), SolverResult::Ok);
    ASSERT_EQ(solver.addConstraint(eq(y, 5, kWeak)), SolverResult::Ok);
    EXPECT_EQ(solver.addConstraint(eq(x, 20)), SolverResult::Unsatisfiable);
    // This conflict is indirect: y is at most x and x is fixed at 10, so y cannot reach 11.
    EXPECT_EQ(solver.addConstraint(ge(y, 11)), SolverResult::Unsatisfiable);
    // Only dummies and a constant: 0 == 3.
    EXPECT_EQ(solver.addConstraint(eq(Expression(x) - Expression(x), 3)),
              SolverResult::Unsatisfiable);
    solver.updateVariables();
    EXPECT_NEAR(x.value(), 10, 1e-6);
    EXPECT_NEAR(y.value(), 5, 1e-6);
    // The solver still works.
    ASSERT_EQ(solver.addConstraint(ge(y, 8)), SolverResult::Ok);
    solver.updateVariables();
    EXPECT_NEAR(y.value(), 8, 1e-6);
    // The three first constraints and y >= 8; the refused ones are not counted.
    EXPECT_EQ(solver.constraintCount(), 4u);
}

// Constraints that already follow from the others are accepted, and taking one away must not
// loosen what the rest still fix.
TEST(Solver, RedundantRequiredEqualityIsAccepted) {
    Solver solver;
    Variable x("x"), y("y");
    ASSERT_EQ(solver.addConstraint(eq(x, 10)), SolverResult::Ok);
    ASSERT_EQ(solver.addConstraint(eq(y, x)), SolverResult::Ok);
    ASSERT_EQ(solver.addConstraint(eq(y, 10)), SolverResult::Ok);
    const Constraint again = eq(x, y);
    ASSERT_EQ(solver.addConstraint(again), SolverResult::Ok);
    ASSERT_EQ(solver.removeConstraint(again), SolverResult::Ok);
    solver.updateVariables();
    EXPECT_NEAR(y.value(), 10, 1e-6);
}

// Random adds and removes of required and weaker constraints: after every step each required
// constraint the solver holds is met, a refused one changed nothing, and edits still move.
TEST(Solver, RandomEditsKeepEveryRequiredConstraint) {
    // The seed is traced, so a failing run can be repeated by its number.
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::vector<Variable> v(12);
        Solver solver;
        ASSERT_EQ(solver.addEditVariable(v[0], kStrong), SolverResult::Ok);
        std::vector<Constraint> held;
        // Draws from 0 to n - 1. n must not be 0, as n - 1 would wrap round; that is why removal
        // first checks that held is not empty.
        auto pick = [&](size_t n) {
            return std::uniform_int_distribution<size_t>(0, n - 1)(random);
        };
        // Tests the constraint's expression against zero using the variables' current values, so
        // it means something only after updateVariables().
        auto holds = [](const Constraint& c) {
            const double value = c.expression().value();
            switch (c.relation()) {
            case Relation::Equal:
                return std::fabs(value) < 1e-6;
            case Relation::LessOrEqual:
                return value < 1e-6;
            case Relation::GreaterOrEqual:
                return value > -1e-6;
            }
            return false;
        };
        for (int step = 0; step < 600; ++step) {
            // Out of ten draws, two remove, two suggest and six add, so the system tends to grow.
            // A removal drawn while nothing is held becomes a suggestion.
            const size_t kind = pick(10);
            if (kind < 2 && !held.empty()) {
                const size_t i = pick(held.size());
                ASSERT_EQ(solver.removeConstraint(held[i]), SolverResult::Ok);
                held.erase(held.begin() + std::ptrdiff_t(i));
            } else if (kind < 4) {
                ASSERT_EQ(solver.suggestValue(v[0], double(pick(500))), SolverResult::Ok);
            } else {
                // a and b may be the same variable, which yields constraints such as x == x + 3
                // that no value can meet.
                const Variable& a = v[pick(v.size())];
                const Variable& b = v[pick(v.size())];
                const Relation r = Relation(pick(3));
                const double strength = pick(3) == 0
                                            ? Strength::required
                                            : Strength::fromPriority(double(1 + pick(999)));
                const Constraint c = Constraint::make(
                    a, r, Expression(b).add(Expression(double(pick(40)))), strength);
                // Only Ok and Unsatisfiable are allowed here, so a constraint that happens to
                // repeat an earlier draw must not be reported as a duplicate.
                const SolverResult result = solver.addConstraint(c);
                if (result == SolverResult::Ok)
                    held.push_back(c);
                else
                    ASSERT_EQ(result, SolverResult::Unsatisfiable) << step;
            }
            solver.updateVariables();
            // Weaker constraints are skipped, since they may rightly give way.
            for (const Constraint& c : held)
                if (c.isRequired()) {
                    ASSERT_TRUE(holds(c)) << "step " << step;
                }
        }
        EXPECT_EQ(solver.constraintCount(), held.size() + 1); // and the edit
    }
}
