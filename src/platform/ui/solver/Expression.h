/*
 * Gives the solver's callers variables and linear expressions to build constraints from. A
 * variable is a handle to shared state, so a value written through one copy is read through the
 * others, and it is compared and hashed by that state, not by name. Expressions hold such handles,
 * so their value follows whatever was last written.
 */
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qx::ui::solver {

// A variable of the caller: a name for diagnostics and the value the solver last wrote.
// Copies share one variable; identity is the shared state.
class Variable {
public:
    Variable() : data_(std::make_shared<Data>()) {}
    explicit Variable(std::string name) : data_(std::make_shared<Data>()) {
        data_->name = std::move(name);
    }
    const std::string& name() const { return data_->name; }
    double value() const { return data_->value; }
    // Const because it changes the shared state, not the handle; copies held in const containers
    // or terms can still be written.
    void setValue(double value) const { data_->value = value; }
    const void* id() const { return data_.get(); }
    friend bool operator==(const Variable& a, const Variable& b) { return a.data_ == b.data_; }

private:
    struct Data {
        std::string name;
        double value = 0;
    };
    std::shared_ptr<Data> data_;
};

struct VariableHash {
    std::size_t operator()(const Variable& v) const { return std::hash<const void*>()(v.id()); }
};

struct Term {
    Variable variable;
    double coefficient = 1;
};

// A linear expression: sum of terms plus a constant.
struct Expression {
    std::vector<Term> terms;
    double constant = 0;

    Expression() = default;
    // This and the next constructor convert implicitly, so a plain number or a variable can stand
    // wherever an Expression is expected.
    Expression(double c) : constant(c) {}
    Expression(const Variable& v, double coefficient = 1) : terms{{v, coefficient}} {}

    // Terms are not merged: adding x twice leaves two terms, which still evaluate correctly.
    Expression& add(const Variable& v, double coefficient) {
        terms.push_back({v, coefficient});
        return *this;
    }
    Expression& add(const Expression& e, double factor = 1) {
        for (const Term& t : e.terms)
            terms.push_back({t.variable, t.coefficient * factor});
        constant += e.constant * factor;
        return *this;
    }
    double value() const {
        double v = constant;
        for (const Term& t : terms)
            v += t.coefficient * t.variable.value();
        return v;
    }
};

// The left side is taken by value, so the caller's operand stays unchanged: (x + 10) - (y + 4)
// gives x - y + 6.
inline Expression operator-(Expression a, const Expression& b) {
    return a.add(b, -1);
}
inline Expression operator+(Expression a, const Expression& b) {
    return a.add(b, 1);
}

} // namespace qx::ui::solver
