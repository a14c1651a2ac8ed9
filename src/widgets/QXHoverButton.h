#pragma once
#include <QPushButton>

// An image button that shows the resource image `hoverImg` while the mouse is over it and
// `defaultImg` otherwise.
class QXHoverButton : public QPushButton {
public:
    using QPushButton::QPushButton;
    QString hoverImg;
    QString defaultImg;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};
