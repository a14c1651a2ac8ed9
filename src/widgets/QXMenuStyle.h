#pragma once
#include <QString>

class QMenu;

// The look of the program's right-click and row menus: white, a thin grey border, 13 px text
// in the text colour, rows lit in the theme's pale tint. A bare QMenu takes the desktop style,
// which looks foreign next to the screens.
class QXMenuStyle {
public:
    static QString styleSheet();
    // Gives `menu` (and the submenus it holds, which inherit the sheet) that look.
    static void apply(QMenu* menu);
};
