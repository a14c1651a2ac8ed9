#pragma once
#include <QPushButton>

// A button whose background takes `hoverColor` (or "#EBEBEB" without one) while the mouse is
// over it and `defaultColor` (or white without one) otherwise. Colours are hexadecimal texts.
class QXClearButton : public QPushButton {
public:
    using QPushButton::QPushButton;
    QString hoverColor;
    QString defaultColor;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};
