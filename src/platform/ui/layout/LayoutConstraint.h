#pragma once
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qx::ui {

// Layout attributes and relations by their platform numbers.
enum class LayoutAttribute : std::int64_t {
    NotAnAttribute = 0,
    Left = 1,
    Right = 2,
    Top = 3,
    Bottom = 4,
    Leading = 5,
    Trailing = 6,
    Width = 7,
    Height = 8,
    CenterX = 9,
    CenterY = 10,
    Baseline = 11,
};
enum class LayoutRelation : std::int64_t {
    LessThanOrEqual = -1,
    Equal = 0,
    GreaterThanOrEqual = 1
};

using LayoutPriority = float;
inline constexpr LayoutPriority LayoutPriorityRequired = 1000;
inline constexpr LayoutPriority LayoutPriorityDefaultHigh = 750;
inline constexpr LayoutPriority LayoutPriorityDragThatCanResizeWindow = 510;
inline constexpr LayoutPriority LayoutPriorityWindowSizeStayPut = 500;
inline constexpr LayoutPriority LayoutPriorityDragThatCannotResizeWindow = 490;
inline constexpr LayoutPriority LayoutPriorityDefaultLow = 250;
inline constexpr LayoutPriority LayoutPriorityFittingSizeCompression = 50;

// The platform layout constraint: firstItem.firstAttribute relation
// secondItem.secondAttribute x multiplier + constant, at a priority. Items are views, held
// weakly. A constraint takes part in layout while it is in a view's constraint list
// (View::addConstraint) and active; setActive(true) adds it to the closest common superview
// of its items, setActive(false) removes it from the view that holds it.
class LayoutConstraint : public std::enable_shared_from_this<LayoutConstraint> {
public:
    static std::shared_ptr<LayoutConstraint>
    constraintWithItem(QWidget* view1, LayoutAttribute attr1, LayoutRelation relation,
                       QWidget* view2, LayoutAttribute attr2, double multiplier, double constant);
    virtual ~LayoutConstraint();
    // Whether the description makes a constraint; logs why not. Subclasses' factories check
    // it before they construct.
    static bool isValidDescription(QWidget* view1, LayoutAttribute attr1, LayoutRelation relation,
                                   QWidget* view2, LayoutAttribute attr2, double multiplier,
                                   double constant);

    QWidget* firstItem() const { return firstItem_; }
    QWidget* secondItem() const { return secondItem_; }
    LayoutAttribute firstAttribute() const { return firstAttribute_; }
    LayoutAttribute secondAttribute() const { return secondAttribute_; }
    LayoutRelation relation() const { return relation_; }
    double multiplier() const { return multiplier_; }

    double constant() const { return constant_; }
    void setConstant(double constant);
    LayoutPriority priority() const { return priority_; }
    // A required constraint cannot change to or from required once installed (as the
    // platform refuses it); other changes apply at the next layout pass.
    void setPriority(LayoutPriority priority);
    bool isActive() const { return active_; }
    void setActive(bool active);
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }

    // True once a view it names is gone; such a constraint leaves its view's list (as the
    // platform drops the constraints of a view that leaves the hierarchy).
    bool hasLostItem() const {
        return !firstItem_ || (secondAttribute_ != LayoutAttribute::NotAnAttribute && !secondItem_);
    }
    // The view whose constraint list holds this constraint, or nullptr.
    QWidget* owningView() const { return owner_; }

    // The text that logs and tests show. A library may replace the text of every layout
    // constraint of the process with its own (setDescriptionProvider); the default names the
    // items and attributes.
    std::string description() const;
    using DescriptionProvider = std::function<std::string(const LayoutConstraint&)>;
    static void setDescriptionProvider(DescriptionProvider provider);
    std::string defaultDescription() const;

    // Changes since the last layout pass (the layout engine reads and clears it).
    std::uint64_t revision() const { return revision_; }

protected:
    LayoutConstraint(QWidget* view1, LayoutAttribute attr1, LayoutRelation relation, QWidget* view2,
                     LayoutAttribute attr2, double multiplier, double constant);

private:
    friend class View;
    friend class ViewLayoutState;
    void changed();

    QPointer<QWidget> firstItem_;
    QPointer<QWidget> secondItem_;
    LayoutAttribute firstAttribute_;
    LayoutAttribute secondAttribute_;
    LayoutRelation relation_;
    double multiplier_;
    double constant_;
    LayoutPriority priority_ = LayoutPriorityRequired;
    bool active_ = false;
    std::string identifier_;
    QPointer<QWidget> owner_;
    std::uint64_t revision_ = 0;
};

using LayoutConstraintPtr = std::shared_ptr<LayoutConstraint>;

const char* layoutAttributeName(LayoutAttribute attribute);
bool isSizeAttribute(LayoutAttribute attribute);

} // namespace qx::ui
