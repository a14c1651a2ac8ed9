#pragma once
#include <QString>

#include <functional>

class QLabel;
class QPushButton;
class QWidget;

// The look of the share sheet's pages and of the share list, in one place.
namespace qx::sharestyle {

inline constexpr int kSheetWidth = 440, kSheetHeight = 340;

// White as the window colour of the view and all it holds (scroll areas included).
void paintWhite(QWidget* view);
// A white page with a vertical layout and the sheet's margins.
QWidget* makePage(const char* objectName);
// The page's heading with a close button at the right.
QWidget* makeHeading(QWidget* parent, const QString& title, std::function<void()> close);
QLabel* makeNoteTitle(QWidget* parent);
QLabel* makeRowLabel(QWidget* parent, const QString& text);
// A rounded choice (validity, mode); setChosen fills it with the theme colour.
QPushButton* makeChoiceButton(QWidget* parent, const QString& title);
void setChosen(QPushButton* button, bool chosen);
QPushButton* makeMainButton(QWidget* parent, const QString& title);
QPushButton* makePlainButton(QWidget* parent, const QString& title);
QString fieldStyle();

} // namespace qx::sharestyle
