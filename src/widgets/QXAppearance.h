#pragma once
#include <QPalette>
#include <QString>

// The program's look on a Linux desktop, applied once to the application by main (and by the
// galleries, so that what they show is what users see):
// - one font family for Latin and Chinese, Noto Sans CJK SC (it carries Latin letters and
//   digits, so "第1步" or a mail address is set in one design);
// - Qt's own texts (the context menu of a text field, the buttons of its dialogs) in Chinese,
//   from Qt's zh_CN translation as Debian installs it; the program's texts are its own;
// - the palette: the theme colour for selections and progress, white tooltips with the text
//   grey instead of the toolkit's yellow ones;
// - the program's icon on every window;
// - alerts over a window with the rounded corners and edge of the other sheets.
class QXAppearance {
public:
    static constexpr const char* kFontFamily = "Noto Sans CJK SC";

    static void apply();
    // Loads and installs Qt's Chinese translation; false (and a line in the log) when the
    // catalogue is not installed.
    static bool installQtTranslation();
    // The application palette: `base` with the program's colours.
    static QPalette palette(QPalette base);
    // The folder Qt's translations are read from.
    static QString qtTranslationsPath();
};
