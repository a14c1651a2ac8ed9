#pragma once
#include <cstdint>
#include <functional>

namespace qx::ui::solver {

// A column of the simplex tableau. External symbols stand for the caller's variables (free);
// slack, error and dummy symbols are the solver's own and are never negative. Error symbols
// measure how far a non-required constraint is off; dummies mark required equalities.
struct Symbol {
    enum class Type : std::uint8_t { Invalid, External, Slack, Error, Dummy };
    std::uint64_t id = 0;
    Type type = Type::Invalid;

    bool valid() const { return type != Type::Invalid; }
    bool isExternal() const { return type == Type::External; }
    bool isDummy() const { return type == Type::Dummy; }
    // Slack and error symbols may enter the basis.
    bool isPivotable() const { return type == Type::Slack || type == Type::Error; }
    friend bool operator==(const Symbol& a, const Symbol& b) { return a.id == b.id; }
    friend bool operator<(const Symbol& a, const Symbol& b) { return a.id < b.id; }
};

struct SymbolHash {
    std::size_t operator()(const Symbol& s) const { return std::hash<std::uint64_t>()(s.id); }
};

} // namespace qx::ui::solver
