#pragma once
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>

// A view and one of its layout attributes (platform numbers 0-11); immutable. The view is
// held weakly: it reads as nullptr once the view is gone.
class LCViewAttribute {
public:
    LCViewAttribute(QWidget* view, std::int64_t layoutAttribute)
        : view_(view), layoutAttribute_(layoutAttribute) {}
    virtual ~LCViewAttribute() = default;

    QWidget* view() const { return view_; }
    // The layout item the platform constraint names: always the view.
    QWidget* item() const { return view_; }
    std::int64_t layoutAttribute() const { return layoutAttribute_; }
    bool isSizeAttribute() const { return layoutAttribute_ == 7 || layoutAttribute_ == 8; }

    // Equal to another attribute of the same view object with the same attribute number.
    bool isEqual(const LCViewAttribute* other) const;
    // The view's hash (its address) with its halves swapped, exclusive-or the attribute.
    std::uint64_t hash() const;

private:
    QPointer<QWidget> view_;
    std::int64_t layoutAttribute_;
};

using LCViewAttributePtr = std::shared_ptr<LCViewAttribute>;
