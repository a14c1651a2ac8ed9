// qx_x_clipboard <width> <height> <RRGGBB>: puts a picture of that size, filled with that
// colour, on the clipboard of $DISPLAY (as a program one copies a picture from does), prints
// "ready" and keeps it there until another program takes the clipboard or 120 s have passed.
#include <QClipboard>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: qx_x_clipboard <width> <height> <RRGGBB>\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    const QColor colour(QStringLiteral("#") + QString::fromLocal8Bit(argv[3]));
    QImage picture(std::atoi(argv[1]), std::atoi(argv[2]), QImage::Format_RGB32);
    if (picture.isNull() || !colour.isValid()) {
        std::fprintf(stderr, "qx_x_clipboard: no such picture\n");
        return 2;
    }
    picture.fill(colour);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setImage(picture);
    QObject::connect(clipboard, &QClipboard::dataChanged, &app, [clipboard, &app] {
        if (!clipboard->ownsClipboard()) app.quit();
    });
    QTimer::singleShot(120000, &app, &QGuiApplication::quit);
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
