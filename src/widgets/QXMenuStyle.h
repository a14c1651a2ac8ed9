#pragma once
#include <QString>

class QMenu;

// The one look of the program's pop-up menus (note rows, items, the editor's right-click
// menu): white panel, thin border, 13-pixel text, the theme's light tint under the pointer.
class QXMenuStyle {
public:
    static QString styleSheet();
    // Gives the menu that look; its submenus inherit it.
    static void style(QMenu* menu);
};
