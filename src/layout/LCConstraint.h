#pragma once
#include "layout/LCValue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

class LCConstraint;
using LCConstraintPtr = std::shared_ptr<LCConstraint>;
// A debugging key: any object, given as its text.
using LCKey = std::optional<std::string>;

// Raised by an operation that a subclass must provide.
class LCInternalInconsistencyException : public std::logic_error {
public:
    explicit LCInternalInconsistencyException(const std::string& reason)
        : std::logic_error(reason) {}
    static constexpr const char* name = "NSInternalInconsistencyException";
};

// Told by a constraint when it is to be replaced or asks for a new attribute.
class LCConstraintDelegate {
public:
    virtual ~LCConstraintDelegate() = default;
    virtual void constraintShouldBeReplacedWithConstraint(LCConstraint* constraint,
                                                          const LCConstraintPtr& replacement) = 0;
    virtual LCConstraintPtr constraintAddConstraintWithLayoutAttribute(LCConstraint* constraint,
                                                                       std::int64_t attribute) = 0;
};

// One element of a description chain. Every step answers the constraint it was called on, or
// the composite that replaced it, so steps chain with `->`:
//     make.left()->equalTo(other)->offset(10)->priorityLow();
// The operations under "to override" raise LCInternalInconsistencyException here.
class LCConstraint : public std::enable_shared_from_this<LCConstraint> {
public:
    virtual ~LCConstraint() = default;

    bool updateExisting = false;
    std::weak_ptr<LCConstraintDelegate> delegate;

    // Relations.
    LCConstraintPtr equalTo(const LCValue& value) { return equalToWithRelation(value, 0); }
    LCConstraintPtr lc_equalTo(const LCValue& value) { return equalTo(value); }
    LCConstraintPtr greaterThanOrEqualTo(const LCValue& value) {
        return equalToWithRelation(value, 1);
    }
    LCConstraintPtr lc_greaterThanOrEqualTo(const LCValue& v) { return greaterThanOrEqualTo(v); }
    LCConstraintPtr lessThanOrEqualTo(const LCValue& value) {
        return equalToWithRelation(value, -1);
    }
    LCConstraintPtr lc_lessThanOrEqualTo(const LCValue& v) { return lessThanOrEqualTo(v); }
    // Priorities.
    LCConstraintPtr priorityLow() { return priority(250); }
    LCConstraintPtr priorityMedium() { return priority(501); }
    LCConstraintPtr priorityHigh() { return priority(750); }
    // Constants.
    LCConstraintPtr insets(LCEdgeInsets insets);
    LCConstraintPtr inset(double inset);
    LCConstraintPtr sizeOffset(QSizeF offset);
    LCConstraintPtr centerOffset(QPointF offset);
    LCConstraintPtr offset(double offset);
    LCConstraintPtr valueOffset(const LCValue& value);
    // Readability ("and" is a C++ keyword, hence the underscore).
    LCConstraintPtr with() { return shared_from_this(); }
    LCConstraintPtr and_() { return shared_from_this(); }
    // More attributes in the same description.
    LCConstraintPtr left() { return addConstraintWithLayoutAttribute(1); }
    LCConstraintPtr top() { return addConstraintWithLayoutAttribute(3); }
    LCConstraintPtr right() { return addConstraintWithLayoutAttribute(2); }
    LCConstraintPtr bottom() { return addConstraintWithLayoutAttribute(4); }
    LCConstraintPtr leading() { return addConstraintWithLayoutAttribute(5); }
    LCConstraintPtr trailing() { return addConstraintWithLayoutAttribute(6); }
    LCConstraintPtr width() { return addConstraintWithLayoutAttribute(7); }
    LCConstraintPtr height() { return addConstraintWithLayoutAttribute(8); }
    LCConstraintPtr centerX() { return addConstraintWithLayoutAttribute(9); }
    LCConstraintPtr centerY() { return addConstraintWithLayoutAttribute(10); }
    LCConstraintPtr baseline() { return addConstraintWithLayoutAttribute(11); }

    // Sets the constant from a boxed value: a number is the offset, a point the centre
    // offset, a size the size offset, edge insets the insets; anything else is ignored.
    void setLayoutConstantWithValue(const LCValue& value);

    // To override, in this order.
    virtual LCConstraintPtr addConstraintWithLayoutAttribute(std::int64_t attribute);
    virtual LCConstraintPtr multipliedBy(double multiplier);
    virtual LCConstraintPtr dividedBy(double divider);
    virtual LCConstraintPtr priority(float priority);
    virtual LCConstraintPtr equalToWithRelation(const LCValue& value, std::int64_t relation);
    virtual LCConstraintPtr key(const LCKey& key);
    virtual void setInsets(LCEdgeInsets insets);
    virtual void setInset(double inset);
    virtual void setSizeOffset(QSizeF offset);
    virtual void setCenterOffset(QPointF offset);
    virtual void setOffset(double offset);
    virtual LCConstraintPtr animator();
    virtual void activate();
    virtual void deactivate();
    virtual void install();
    virtual void uninstall();

protected:
    [[noreturn]] static void mustOverride(const char* selector);
};
