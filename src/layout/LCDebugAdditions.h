#pragma once
#include <cstdint>
#include <map>
#include <string>

class QWidget;
namespace qx::ui {
class LayoutConstraint;
}

// Compact descriptions of layout constraints, with the builder's keys and attributes,
// relations and priorities in words, e.g.
//     <LCLayoutConstraint:K QLabel:V.left == QWidget:0x5581c0.left + 8>
// Once installed (the builder does it on first use) they are the text of every layout
// constraint of the process.
class LCDebugAdditions {
public:
    static void install();

    static const std::map<std::int64_t, std::string>& layoutRelationDescriptionsByValue();
    static const std::map<std::int64_t, std::string>& layoutAttributeDescriptionsByValue();
    static const std::map<float, std::string>& layoutPriorityDescriptionsByValue();

    // "Class:key" when the object has a key, else "Class:address".
    static std::string descriptionForObject(const QWidget* view);
    static std::string descriptionForObject(const qx::ui::LayoutConstraint* constraint);
    static std::string description(const qx::ui::LayoutConstraint& constraint);
};
