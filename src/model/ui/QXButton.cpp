/*
 * Styles a button by storing its colour and alignment as dynamic properties and building one style
 * sheet from both. The setters store first and then rebuild, since the rebuild reads only the
 * properties. The getters read the same properties, not the sheet.
 */
#include "model/ui/QXButton.h"

#include <QVariant>

namespace {
constexpr const char* kTextColor = "textColor";
constexpr const char* kTextAlignment = "textAlignment";

// Colour and alignment both go through the button's own style sheet; rebuilt from the kept
// values so one does not undo the other.
void applyStyle(QAbstractButton* button) {
    QString sheet;
    QVariant color = button->property(kTextColor);
    if (color.isValid())
        sheet += QString("color: %1;").arg(color.value<QColor>().name(QColor::HexArgb));
    QVariant alignment = button->property(kTextAlignment);
    if (alignment.isValid()) {
        switch (alignment.toLongLong()) {
        case 0:
            sheet += "text-align: left;";
            break;
        case 1:
            sheet += "text-align: right;";
            break;
        case 2:
            sheet += "text-align: center;";
            break;
        default:
            break;
        }
    }
    // This replaces the button's whole sheet, so rules set on it elsewhere are lost.
    button->setStyleSheet(sheet);
}
} // namespace

void QXButton::setTextColor(QAbstractButton* button, const QColor& color) {
    if (!button) return;
    button->setProperty(kTextColor, color);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, color);
    button->setPalette(palette);
    applyStyle(button);
}

std::optional<QColor> QXButton::textColor(const QAbstractButton* button) {
    if (!button) return std::nullopt;
    QVariant v = button->property(kTextColor);
    // An invalid variant means no colour was ever set here, which differs from a stored one.
    if (!v.isValid()) return std::nullopt;
    return v.value<QColor>();
}

void QXButton::setTextAlignment(QAbstractButton* button, std::int64_t alignment) {
    if (!button) return;
    button->setProperty(kTextAlignment, QVariant::fromValue<qlonglong>(alignment));
    applyStyle(button);
}

std::int64_t QXButton::textAlignment(const QAbstractButton* button) {
    if (!button) return 0;
    // An unset property converts to 0, so it reads the same as left.
    return button->property(kTextAlignment).toLongLong();
}
