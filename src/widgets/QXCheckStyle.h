#pragma once
#include <QColor>

class QAbstractButton;

// The program's check box: a rounded box with a grey border, filled with `colour` and a white
// tick when ticked, drawn antialiased at any pixel ratio (the toolkit's own box is grey with a
// black tick). The style belongs to the button it is set on.
class QXCheckStyle {
public:
    static void apply(QAbstractButton* checkBox, const QColor& colour);
};
