#pragma once
#include "platform/ui/solver/Expression.h"
#include "platform/ui/solver/Strength.h"

namespace qx::ui::solver {

enum class Relation { LessOrEqual, Equal, GreaterOrEqual };

// "expression relation 0" at a strength. Copies share one constraint; identity is the shared
// state, so the solver can find a constraint it was given.
class Constraint {
public:
    Constraint(Expression expression, Relation relation, double strength = Strength::required)
        : data_(std::make_shared<Data>(Data{std::move(expression), relation, strength})) {}
    // lhs relation rhs.
    static Constraint make(const Expression& lhs, Relation relation, const Expression& rhs,
                           double strength = Strength::required) {
        return Constraint(lhs - rhs, relation, strength);
    }

    const Expression& expression() const { return data_->expression; }
    Relation relation() const { return data_->relation; }
    double strength() const { return data_->strength; }
    bool isRequired() const { return Strength::isRequired(data_->strength); }
    const void* id() const { return data_.get(); }
    friend bool operator==(const Constraint& a, const Constraint& b) { return a.data_ == b.data_; }

private:
    struct Data {
        Expression expression;
        Relation relation;
        double strength;
    };
    std::shared_ptr<Data> data_;
};

struct ConstraintHash {
    std::size_t operator()(const Constraint& c) const { return std::hash<const void*>()(c.id()); }
};

} // namespace qx::ui::solver
