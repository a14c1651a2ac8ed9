#pragma once
#include <QApplication>
#include <QColor>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

// What a sheet's window draws inside its rounded outline, read from its pixels: a sheet shown
// as the program shows it (a frameless, translucent window) must draw a white panel there, not
// leave it transparent (black on a desktop without a compositor).
struct SheetPixels {
    int translucent = 0; // pixels inside the outline not fully opaque
    int white = 0;       // pure white pixels inside the outline
    int total = 0;
};

// The window drawn at a pixel ratio as the screen gets it, then read inside its outline (8
// points in from each side, past the rounded corners).
inline SheetPixels sheetPixels(QWidget* sheet, qreal ratio) {
    QApplication::processEvents();
    QImage image(sheet->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    sheet->render(&image);
    SheetPixels pixels;
    const int inset = int(8 * ratio);
    for (int y = inset; y < image.height() - inset; ++y)
        for (int x = inset; x < image.width() - inset; ++x) {
            const QRgb pixel = image.pixel(x, y);
            ++pixels.total;
            if (qAlpha(pixel) < 255) ++pixels.translucent;
            if ((pixel & 0xFFFFFFu) == 0xFFFFFFu && qAlpha(pixel) == 255) ++pixels.white;
        }
    return pixels;
}

// Checks a shown sheet at 1x and 2x: its window is translucent and frameless (as the program
// makes its sheets), nothing inside its outline lets the desktop through, and most of it is
// white (text and buttons take the rest).
inline void expectWhiteSheet(QWidget* sheet) {
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->isWindow());
    EXPECT_TRUE(sheet->windowFlags() & Qt::FramelessWindowHint);
    for (qreal ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        const SheetPixels pixels = sheetPixels(sheet, ratio);
        ASSERT_GT(pixels.total, 0);
        EXPECT_EQ(pixels.translucent, 0) << "the desktop shows through the sheet";
        EXPECT_GT(pixels.white, pixels.total / 2) << "the sheet's panel is not white";
    }
}
