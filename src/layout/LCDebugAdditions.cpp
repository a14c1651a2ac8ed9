/*
 * Turns a layout constraint into one line of text: first item and attribute, relation, second item
 * and attribute, multiplier, constant and priority, leaving out parts that add nothing. Numeric
 * codes become words through fixed tables, and items are named by key or else by address.
 * install() hands description() to the platform class as its description provider.
 */
#include "layout/LCDebugAdditions.h"

#include "layout/LCLayoutConstraint.h"
#include "layout/LCView.h"
#include "platform/foundation/NumberText.h"

#include <QWidget>

#include <charconv>
#include <cmath>

using qx::ui::LayoutConstraint;

namespace {

std::string address(const void* p) {
    // Two hex digits per byte, so 16 on a 64-bit platform. to_chars writes neither a prefix nor a
    // terminator, hence the added "0x" and the string built up to result.ptr.
    char buffer[2 + 2 * sizeof(void*)];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer),
                                std::uintptr_t(reinterpret_cast<std::uintptr_t>(p)), 16);
    return "0x" + std::string(buffer, result.ptr);
}

std::string lookup(const std::map<std::int64_t, std::string>& table, std::int64_t key) {
    auto it = table.find(key);
    // A code outside the table is shown as its number, so an unexpected value still appears in the
    // text.
    return it != table.end() ? it->second : qx::numtext::formatShortest(double(key));
}

} // namespace

void LCDebugAdditions::install() {
    // The initialiser of a function-local static runs once, even when threads race, so repeated
    // calls are cheap and don't set the provider again.
    static const bool installed = [] {
        LayoutConstraint::setDescriptionProvider(
            [](const LayoutConstraint& c) { return description(c); });
        return true;
    }();
    (void)installed;
}

const std::map<std::int64_t, std::string>& LCDebugAdditions::layoutRelationDescriptionsByValue() {
    static const std::map<std::int64_t, std::string> table{{0, "=="}, {1, ">="}, {-1, "<="}};
    return table;
}

const std::map<std::int64_t, std::string>& LCDebugAdditions::layoutAttributeDescriptionsByValue() {
    static const std::map<std::int64_t, std::string> table{
        {3, "top"},     {1, "left"},     {4, "bottom"},   {2, "right"},
        {5, "leading"}, {6, "trailing"}, {7, "width"},    {8, "height"},
        {9, "centerX"}, {10, "centerY"}, {11, "baseline"}};
    return table;
}

const std::map<float, std::string>& LCDebugAdditions::layoutPriorityDescriptionsByValue() {
    static const std::map<float, std::string> table{{750.0f, "high"},
                                                    {510.0f, "drag can resize window"},
                                                    {501.0f, "medium"},
                                                    {500.0f, "window size stay put"},
                                                    {490.0f, "drag cannot resize window"},
                                                    {250.0f, "low"},
                                                    {50.0f, "fitting size"},
                                                    {1000.0f, "required"}};
    return table;
}

std::string LCDebugAdditions::descriptionForObject(const QWidget* view) {
    if (!view) return "(null)";
    const std::string cls = view->metaObject()->className();
    // The const_cast is needed because LCView takes a non-const widget; here it is used just to
    // read the key.
    if (LCKey key = LCView(const_cast<QWidget*>(view)).lc_key()) return cls + ":" + *key;
    return cls + ":" + address(view);
}

std::string LCDebugAdditions::descriptionForObject(const LayoutConstraint* constraint) {
    if (!constraint) return "(null)";
    // A constraint that didn't come from the builder has no key and falls through to the plain
    // class name and address.
    if (auto* lc = dynamic_cast<const LCLayoutConstraint*>(constraint)) {
        if (lc->lc_key()) return "LCLayoutConstraint:" + *lc->lc_key();
        return "LCLayoutConstraint:" + address(lc);
    }
    return "LayoutConstraint:" + address(constraint);
}

std::string LCDebugAdditions::description(const LayoutConstraint& c) {
    const auto& attributes = layoutAttributeDescriptionsByValue();
    std::string text = "<" + descriptionForObject(&c);
    text += " " + descriptionForObject(c.firstItem());
    // Attribute 0 stands for no attribute, so neither a dot nor a name is written.
    if (auto a = std::int64_t(c.firstAttribute())) text += "." + lookup(attributes, a);
    text += " " + lookup(layoutRelationDescriptionsByValue(), std::int64_t(c.relation()));
    if (c.secondItem()) text += " " + descriptionForObject(c.secondItem());
    const auto second = std::int64_t(c.secondAttribute());
    if (second) text += "." + lookup(attributes, second);
    if (c.multiplier() != 1) text += " * " + qx::numtext::formatGeneral(c.multiplier(), 6);
    // Without a second attribute the constant is the whole right side, so it is written even when
    // it is 0, as in "height == 0".
    if (second == 0) {
        text += " " + qx::numtext::formatGeneral(c.constant(), 6);
    } else if (c.constant() != 0) {
        // The sign is written as an operator, so the number goes in without it: -8 becomes " - 8",
        // not " + -8".
        text += std::string(c.constant() < 0 ? " - " : " + ") +
                qx::numtext::formatGeneral(std::fabs(c.constant()), 6);
    }
    if (c.priority() != 1000.0f) {
        const auto& priorities = layoutPriorityDescriptionsByValue();
        // The lookup needs an exact match: 250 gives " ^low", while 251 is written as a number.
        // The required priority, 1000, is left out altogether.
        auto it = priorities.find(c.priority());
        text += " ^" +
                (it != priorities.end() ? it->second : qx::numtext::formatShortest(c.priority()));
    }
    return text + ">";
}
