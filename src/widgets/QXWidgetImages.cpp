/*
 * Turns a plain image name into a PNG path in the resources' widgets folder and loads it as a
 * pixmap or icon; a refused name or absent file yields a null pixmap or an empty icon.
 */
#include "widgets/QXWidgetImages.h"

#include "platform/foundation/Paths.h"

#include <QFileInfo>

QString QXWidgetImages::pathNamed(const QString& name, bool doubleDensity) {
    // Names are plain file names: a folder part or ".." could reach outside the resources.
    if (name.isEmpty() || name.contains('/') || name.contains('\\') || name.startsWith('.'))
        return {};
    QString dir = QString::fromStdString(qx::Paths::resourcesDirectory()) + "/widgets/";
    return dir + name + (doubleDensity ? "@2x.png" : ".png");
}

QPixmap QXWidgetImages::pixmapNamed(const QString& name, double devicePixelRatio) {
    if (devicePixelRatio > 1.0) {
        QString path = pathNamed(name, true);
        if (!path.isEmpty() && QFileInfo::exists(path)) {
            QPixmap pixmap(path);
            // Any ratio above 1, such as 1.25, takes the double-size file; marked as 2.0, a
            // 48-pixel image is laid out 24 wide. An unreadable file falls through to the plain
            // one.
            pixmap.setDevicePixelRatio(2.0);
            if (!pixmap.isNull()) return pixmap;
        }
    }
    QString path = pathNamed(name, false);
    return path.isEmpty() ? QPixmap() : QPixmap(path);
}

QIcon QXWidgetImages::iconNamed(const QString& name) {
    QIcon icon;
    for (bool twice : {false, true}) {
        QString path = pathNamed(name, twice);
        if (!path.isEmpty() && QFileInfo::exists(path)) icon.addFile(path);
    }
    return icon;
}
