// qx_x_screenshot <file.png> [x y width height [RRGGBB]]: the whole screen of $DISPLAY as it is
// now, as a PNG (what a person at that display sees: every window, sheet and menu in place).
// Given a rectangle of the screen, it also prints what is drawn there, for the journey to check
// what a person would read: "light <share> dark <share>" (the shares of its pixels brighter than
// 200 and darker than 60, in 0..1), and given a colour, "colour <x> <y> <width> <height>", the
// screen rectangle holding every pixel of about that colour in it ("colour none" without one).
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

namespace {

bool near(QRgb pixel, QColor colour) {
    return std::abs(qRed(pixel) - colour.red()) <= 24 &&
           std::abs(qGreen(pixel) - colour.green()) <= 24 &&
           std::abs(qBlue(pixel) - colour.blue()) <= 24;
}

void describe(const QImage& screen, QRect area, const char* colourName) {
    area &= screen.rect();
    if (area.isEmpty()) {
        std::printf("light 0 dark 0\n");
        return;
    }
    const QColor colour = colourName ? QColor(QStringLiteral("#") + colourName) : QColor();
    long light = 0, dark = 0;
    QRect found;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = screen.pixel(x, y);
            const int grey = qGray(pixel);
            light += grey > 200;
            dark += grey < 60;
            if (colour.isValid() && near(pixel, colour)) found |= QRect(x, y, 1, 1);
        }
    }
    const double count = double(area.width()) * area.height();
    std::printf("light %.3f dark %.3f\n", light / count, dark / count);
    if (!colour.isValid()) return;
    if (found.isEmpty())
        std::printf("colour none\n");
    else
        std::printf("colour %d %d %d %d\n", found.x(), found.y(), found.width(), found.height());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: qx_x_screenshot <file.png> [x y width height [RRGGBB]]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "qx_x_screenshot: no screen\n");
        return 1;
    }
    const QImage image = screen->grabWindow(0).toImage();
    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "qx_x_screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    if (argc >= 6)
        describe(
            image,
            QRect(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5])),
            argc == 7 ? argv[6] : nullptr);
    return 0;
}
