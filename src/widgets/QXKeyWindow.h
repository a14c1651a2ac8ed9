#pragma once

class QWidget;

// The application's key window (the active top-level window) and its content view, which the
// overlays (toast, HUD) draw on.
class QXKeyWindow {
public:
    static QWidget* keyWindow();
    // A main window's central widget, else the key window itself; nullptr without a key window.
    static QWidget* contentView();
};
