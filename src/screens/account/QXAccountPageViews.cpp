/*
 * Builds the login pages' controls with their style sheets, leaving size and position to the
 * caller. A control is created as a child of the given parent, so Qt deletes it along with that
 * parent. Link buttons get their colour through setTextColor, which can be called again later to
 * recolour them; it rewrites the whole style sheet and relies on the "textAlign" property to carry
 * the alignment from one call to the next.
 */
#include "screens/account/QXAccountPageViews.h"

#include "model/ui/QXColorUI.h"
#include "widgets/CountDownButton.h"
#include "widgets/QXCheckStyle.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace qx::accountviews {

QLabel* makeTitle(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName("titleLab");
    label->setAlignment(Qt::AlignCenter);
    // Plain text keeps a title with markup in it from being drawn as rich text, which QLabel's
    // default format would detect.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("QLabel { color: #333333; font-size: 22px; }"));
    return label;
}

QLineEdit* makeField(QWidget* parent, const QString& placeholder, bool secure) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    if (secure) field->setEchoMode(QLineEdit::Password);
    field->setStyleSheet(
        QStringLiteral("QLineEdit { border: 1px solid #DDDDDD; border-radius: 5px; padding: 0 10px;"
                       " font-size: 14px; color: #333333; background: #FFFFFF; }"
                       "QLineEdit:focus { border-color: %1; }")
            .arg(QString::fromLatin1(kThemeColor)));
    return field;
}

QPushButton* makeLinkButton(QWidget* parent, const QString& title, const char* hexColor,
                            const char* align) {
    auto* button = new QPushButton(title, parent);
    // Stored before setTextColor runs, because that function reads the alignment back from this
    // property.
    button->setProperty("textAlign", QString::fromLatin1(align));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    setTextColor(button, hexColor);
    return button;
}

void setTextColor(QAbstractButton* button, const char* hexColor) {
    QColor color = QXColorUI::hexStringToColor(hexColor);
    // QColor::name() gives lower-case text, so "#8a85e3" is stored here as "#8A85E3".
    button->setProperty("textColor", color.name(QColor::HexRgb).toUpper());
    QString align = button->property("textAlign").toString();
    // Setting a style sheet replaces the earlier one entirely, so the alignment has to be written
    // again; without it a left-aligned link would jump to the centre on a colour change. A button
    // with no "textAlign" property is centred.
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent;"
                       " font-size: 13px; color: %1; text-align: %2; }")
            .arg(color.name(), align.isEmpty() ? QStringLiteral("center") : align));
}

QPushButton* makeMainButton(QWidget* parent, const QString& title) {
    auto* button = new QPushButton(title, parent);
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; border-radius: 6px; font-size: 16px;"
                       " color: #FFFFFF; background: %1; }")
            .arg(QString::fromLatin1(kThemeColor)));
    return button;
}

CountDownButton* makeCodeButton(QWidget* parent) {
    auto* button = new CountDownButton(parent);
    button->setObjectName("codeBtn");
    button->setText(QStringLiteral("获取验证码"));
    button->setStyleSheet(
        QStringLiteral(
            "QPushButton { border: 1px solid %1; border-radius: 5px; font-size: 13px; color: %1;"
            " background: #FFFFFF; }"
            "QPushButton:disabled { border-color: #CCCCCC; color: #999999; }")
            .arg(QString::fromLatin1(kThemeColor)));
    return button;
}

QCheckBox* makeAgreeBox(QWidget* parent, const QString& title) {
    auto* box = new QCheckBox(title, parent);
    box->setObjectName("agreeBtn");
    box->setStyleSheet(QStringLiteral("QCheckBox { font-size: 13px; color: #666666; }"));
    // Ticked, the box takes the page's colour, as its buttons and links do.
    QXCheckStyle::apply(box, QXColorUI::hexStringToColor(kThemeColor));
    return box;
}

} // namespace qx::accountviews
