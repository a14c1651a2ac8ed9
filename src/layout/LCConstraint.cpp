/*
 * Holds the shared half of the constraint chain: the constant steps call a virtual setter and then
 * return the same object, so a subclass supplies the setters and gets the chaining for free. The
 * operations left to subclasses throw here, which makes a forgotten override show up at its first
 * call.
 */
#include "layout/LCConstraint.h"

// setInsets() is virtual, so a composite passes the value to its children while the chain still
// continues on the composite. The object must be owned by a shared_ptr, or shared_from_this()
// throws.
LCConstraintPtr LCConstraint::insets(LCEdgeInsets value) {
    setInsets(value);
    return shared_from_this();
}

LCConstraintPtr LCConstraint::inset(double value) {
    setInset(value);
    return shared_from_this();
}

LCConstraintPtr LCConstraint::sizeOffset(QSizeF value) {
    setSizeOffset(value);
    return shared_from_this();
}

LCConstraintPtr LCConstraint::centerOffset(QPointF value) {
    setCenterOffset(value);
    return shared_from_this();
}

LCConstraintPtr LCConstraint::offset(double value) {
    setOffset(value);
    return shared_from_this();
}

// Picks the setter at run time from the kind of value: a boxed number 8 ends in setOffset(8), a
// boxed size in setSizeOffset(). A value of an unsupported kind leaves the constant as it was, and
// the chain goes on.
LCConstraintPtr LCConstraint::valueOffset(const LCValue& value) {
    setLayoutConstantWithValue(value);
    return shared_from_this();
}

void LCConstraint::setLayoutConstantWithValue(const LCValue& value) {
    switch (value.kind()) {
    case LCValue::Kind::Number:
        setOffset(value.doubleValue());
        break;
    case LCValue::Kind::Point:
        setCenterOffset(value.pointValue());
        break;
    case LCValue::Kind::Size:
        setSizeOffset(value.sizeValue());
        break;
    case LCValue::Kind::EdgeInsets:
        setInsets(value.edgeInsetsValue());
        break;
    default:
        break; // other values and encodings are ignored
    }
}

// Puts the operation's name into the message, for example "You must override setInset: in a
// subclass." Since it never returns, the callers below with a result type need no return
// statement.
void LCConstraint::mustOverride(const char* selector) {
    throw LCInternalInconsistencyException(std::string("You must override ") + selector +
                                           " in a subclass.");
}

LCConstraintPtr LCConstraint::addConstraintWithLayoutAttribute(std::int64_t) {
    mustOverride("addConstraintWithLayoutAttribute:");
}
LCConstraintPtr LCConstraint::multipliedBy(double) {
    mustOverride("multipliedBy");
}
LCConstraintPtr LCConstraint::dividedBy(double) {
    mustOverride("dividedBy");
}
LCConstraintPtr LCConstraint::priority(float) {
    mustOverride("priority");
}
LCConstraintPtr LCConstraint::equalToWithRelation(const LCValue&, std::int64_t) {
    mustOverride("equalToWithRelation");
}
LCConstraintPtr LCConstraint::key(const LCKey&) {
    mustOverride("key");
}
void LCConstraint::setInsets(LCEdgeInsets) {
    mustOverride("setInsets:");
}
void LCConstraint::setInset(double) {
    mustOverride("setInset:");
}
void LCConstraint::setSizeOffset(QSizeF) {
    mustOverride("setSizeOffset:");
}
void LCConstraint::setCenterOffset(QPointF) {
    mustOverride("setCenterOffset:");
}
void LCConstraint::setOffset(double) {
    mustOverride("setOffset:");
}
LCConstraintPtr LCConstraint::animator() {
    mustOverride("animator");
}
void LCConstraint::activate() {
    mustOverride("activate");
}
void LCConstraint::deactivate() {
    mustOverride("deactivate");
}
void LCConstraint::install() {
    mustOverride("install");
}
void LCConstraint::uninstall() {
    mustOverride("uninstall");
}
