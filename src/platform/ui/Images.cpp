#include "platform/ui/Images.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>

#include <map>
#include <set>

namespace qx::ui {
namespace {

struct Cache {
    std::string directory;
    std::map<std::string, QPixmap, std::less<>> pixmaps;
    // Icons by name: each window's buttons ask for the same few names, and decoding their
    // files again would cost more than the rest of building the window.
    std::map<std::string, QIcon, std::less<>> icons;
    std::set<std::string, std::less<>> missing;
};

Cache& cache() {
    static Cache c;
    return c;
}

QString directory() {
    const std::string& dir = cache().directory;
    return QString::fromStdString(dir.empty() ? Paths::resourcesDirectory() : dir);
}

// The file of the name at scale 1 or 2 ("@2x" before the extension), or empty.
QString fileFor(std::string_view name, int scale) {
    QString base = QString::fromUtf8(name.data(), qsizetype(name.size()));
    QString ext;
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && base.indexOf(QLatin1Char('/'), dot) < 0) {
        ext = base.mid(dot);
        base.truncate(dot);
    }
    const QString suffix = scale == 2 ? QStringLiteral("@2x") : QString();
    const QString dir = directory() + QLatin1Char('/');
    const QStringList exts = ext.isEmpty() ? QStringList{".png", ".svg", ".jpg"} : QStringList{ext};
    for (const QString& e : exts) {
        const QString path = dir + base + suffix + e;
        if (QFileInfo::exists(path)) return path;
    }
    return {};
}

} // namespace

QPixmap Images::imageNamed(std::string_view name) {
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    const int scale = ratio > 1.0 ? 2 : 1;
    const std::string key = std::string(name) + (scale == 2 ? "@2x" : "");
    Cache& c = cache();
    if (auto it = c.pixmaps.find(key); it != c.pixmaps.end()) return it->second;
    QString path = scale == 2 ? fileFor(name, 2) : QString();
    int found = 2;
    if (path.isEmpty()) {
        path = fileFor(name, 1);
        found = 1;
    }
    QPixmap pixmap;
    if (!path.isEmpty()) {
        QImageReader reader(path);
        if (found == 1 && scale == 2 && path.endsWith(QLatin1String(".svg"))) {
            // Vector images render at the screen's ratio.
            const QSize logical = reader.size();
            reader.setScaledSize(logical * 2);
            found = 2;
        }
        pixmap = QPixmap::fromImage(reader.read());
        pixmap.setDevicePixelRatio(found);
    }
    if (pixmap.isNull()) {
        if (c.missing.insert(std::string(name)).second)
            Log::format("Images: no image named '%.*s' in %s", int(name.size()), name.data(),
                        directory().toUtf8().constData());
        return pixmap;
    }
    c.pixmaps.emplace(key, pixmap);
    return pixmap;
}

QIcon Images::iconNamed(std::string_view name) {
    Cache& c = cache();
    if (auto it = c.icons.find(name); it != c.icons.end()) return it->second;
    QIcon icon;
    for (int scale : {1, 2}) {
        const QString path = fileFor(name, scale);
        if (path.isEmpty()) continue;
        QPixmap pixmap(path);
        pixmap.setDevicePixelRatio(scale);
        icon.addPixmap(pixmap);
    }
    // A name not found is looked for again next time (nothing is kept for it).
    if (!icon.isNull()) c.icons.emplace(std::string(name), icon);
    return icon;
}

void Images::setSearchDirectory(std::string dir) {
    cache().directory = std::move(dir);
    clearCache();
}

void Images::clearCache() {
    cache().pixmaps.clear();
    cache().icons.clear();
    cache().missing.clear();
}

} // namespace qx::ui
