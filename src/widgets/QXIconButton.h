#pragma once
#include <QPushButton>

// A flat button that draws only its icon, centred at its icon size (the disabled form when
// disabled, the "on" form when checked): the look a style sheet of "border: none; background:
// transparent" gives a push button, without the sheet's matching and polishing of every button
// at each window's start.
class QXIconButton : public QPushButton {
public:
    explicit QXIconButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
