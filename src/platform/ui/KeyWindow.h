#pragma once
class QWidget;

namespace qx::ui {

// The window that receives key events. Qt's active window when there is one; otherwise the
// window last made key (offscreen and under a window manager that gives no focus, Qt may
// report no active window, and the toast and the HUD still need a window to appear over).
class KeyWindow {
public:
    static QWidget* keyWindow();
    // Raises and activates the window and remembers it as key until it closes or is destroyed.
    static void makeKeyAndOrderFront(QWidget* window);
    // The content view of a window: the window widget itself (a QMainWindow's central widget
    // when it has one).
    static QWidget* contentView(QWidget* window);
    // Places the window in the middle of the available area of its screen (the primary
    // screen when it has none yet); nothing happens without a screen.
    static void center(QWidget* window);
};

} // namespace qx::ui
