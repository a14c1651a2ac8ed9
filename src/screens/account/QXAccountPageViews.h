#pragma once
#include <QString>

class CountDownButton;
class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// The controls the three pages of the login window are built from, in one look: the pages'
// "nibs" place them.
namespace qx::accountviews {

inline constexpr int kPageWidth = 400, kPageHeight = 560;
inline constexpr int kMargin = 50, kFieldWidth = kPageWidth - 2 * kMargin, kFieldHeight = 40;
inline constexpr int kButtonHeight = 44, kCodeButtonWidth = 100;
inline constexpr const char* kThemeColor = "#8A85E3";

QLabel* makeTitle(QWidget* parent, const QString& text);
QLineEdit* makeField(QWidget* parent, const QString& placeholder, bool secure = false);
// A borderless text button in the colour, its title aligned "left", "right" or "center".
QPushButton* makeLinkButton(QWidget* parent, const QString& title, const char* hexColor,
                            const char* align = "center");
// The page's main button (sign in, next, confirm), filled with the theme colour.
QPushButton* makeMainButton(QWidget* parent, const QString& title);
CountDownButton* makeCodeButton(QWidget* parent);
QCheckBox* makeAgreeBox(QWidget* parent, const QString& title = QStringLiteral("我已阅读并同意"));
// The button's title colour from "#RRGGBB" text.
void setTextColor(QAbstractButton* button, const char* hexColor);

} // namespace qx::accountviews
