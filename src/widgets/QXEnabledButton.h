#pragma once
#include <QColor>
#include <QFont>
#include <QPushButton>

// A button that draws only its centred title, in the title colour of the button extension
// (QXButton::textColor) and its own font, the same in every state. Without a title colour it
// uses the palette's button text colour.
class QXEnabledButton : public QPushButton {
public:
    using QPushButton::QPushButton;
    QColor customColor;
    QFont customFont;

protected:
    void paintEvent(QPaintEvent* event) override;
};
