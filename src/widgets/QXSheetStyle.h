#pragma once
#include <QString>

class QDialog;
class QPushButton;

// The shared look of the sheets: white panel, theme-coloured confirm button, outlined cancel
// button, 14-pixel text.
class QXSheetStyle {
public:
    static void styleSheetWindow(QDialog* window);
    static void styleConfirmButton(QPushButton* button);
    static void styleCancelButton(QPushButton* button);
};
