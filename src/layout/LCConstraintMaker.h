#pragma once
#include "layout/LCConstraint.h"

#include <QPointer>

#include <functional>
#include <vector>

class QWidget;

// The builder handed to a description callback: each attribute step starts a constraint of
// the maker's view; install() turns them into platform constraints.
class LCConstraintMaker : public LCConstraintDelegate,
                          public std::enable_shared_from_this<LCConstraintMaker> {
public:
    static std::shared_ptr<LCConstraintMaker> create(QWidget* view);

    bool updateExisting = false;
    bool removeExisting = false;
    QWidget* view() const { return view_; }
    const std::vector<LCConstraintPtr>& constraints() const { return constraints_; }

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
    // Left, right, top, bottom / width, height / centerX, centerY, as one composite.
    LCConstraintPtr edges() { return addConstraintWithAttributes(30); }
    LCConstraintPtr size() { return addConstraintWithAttributes(384); }
    LCConstraintPtr center() { return addConstraintWithAttributes(1536); }
    // A mask with bit 2^n for attribute n.
    LCConstraintPtr attributes(std::uint64_t mask) { return addConstraintWithAttributes(mask); }
    // The constraints described inside the callback, as one composite (they also stay in
    // the maker's list as they are).
    LCConstraintPtr group(const std::function<void()>& callback);

    LCConstraintPtr addConstraintWithLayoutAttribute(std::int64_t attribute);
    LCConstraintPtr addConstraintWithAttributes(std::uint64_t mask);
    // Installs every constraint described (after uninstalling the view's installed ones when
    // removeExisting is set); answers them and empties the list.
    std::vector<LCConstraintPtr> install();

    void constraintShouldBeReplacedWithConstraint(LCConstraint* constraint,
                                                  const LCConstraintPtr& replacement) override;
    LCConstraintPtr constraintAddConstraintWithLayoutAttribute(LCConstraint* constraint,
                                                               std::int64_t attribute) override;

private:
    explicit LCConstraintMaker(QWidget* view) : view_(view) {}
    QPointer<QWidget> view_;
    std::vector<LCConstraintPtr> constraints_;
};
