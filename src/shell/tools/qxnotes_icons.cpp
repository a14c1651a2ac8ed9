// qxnotes-icons <folder>: writes the program's icon into <folder>/hicolor/<N>x<N>/apps/qxnotes.png
// for every size the desktop entry installs. Run by the build; the icon is drawn by QXAppIcon,
// as the windows draw it.
#include "widgets/QXAppIcon.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qxnotes-icons <folder>\n");
        return 2;
    }
    // Drawing needs no screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (int size : QXAppIcon::installedSizes()) {
        const QString folder = QStringLiteral("%1/hicolor/%2x%2/apps").arg(root).arg(size);
        const QString file = folder + QStringLiteral("/qxnotes.png");
        if (!QDir().mkpath(folder) || !QXAppIcon::image(size).save(file, "PNG")) {
            std::fprintf(stderr, "qxnotes-icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
