#pragma once
#include <QAbstractButton>
#include <QColor>

#include <cstdint>
#include <optional>

// Title colour and alignment of a button, kept on the button (properties "textColor" and
// "textAlignment").
class QXButton {
public:
    static void setTextColor(QAbstractButton* button, const QColor& color);
    static std::optional<QColor> textColor(const QAbstractButton* button);
    // 0 left, 1 right, 2 centre (the platform's numbering); other values are kept but leave
    // the default alignment.
    static void setTextAlignment(QAbstractButton* button, std::int64_t alignment);
    static std::int64_t textAlignment(const QAbstractButton* button);
};
