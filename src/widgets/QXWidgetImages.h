#pragma once
#include <QIcon>
#include <QPixmap>
#include <QString>

// Images by name from the resources folder "widgets": "name.png" and its double-density
// variant "name@2x.png". A missing image is a null pixmap (and a null icon), never an error
// that stops a widget.
class QXWidgetImages {
public:
    // The variant that suits the device pixel ratio, with that ratio set.
    static QPixmap pixmapNamed(const QString& name, double devicePixelRatio = 1.0);
    // Both variants, so Qt picks the one for each screen.
    static QIcon iconNamed(const QString& name);
    static QString pathNamed(const QString& name, bool doubleDensity);
};
