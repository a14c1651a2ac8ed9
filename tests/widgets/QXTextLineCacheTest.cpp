/*
 * Renders the same text through the line cache and through plain drawText, and requires identical
 * images. A second test bounds how many entries the cache holds.
 */
#include "widgets/QXTextLineCache.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// A row 45 high with the text drawn in a box, by drawText or by the cache.
QImage row(const QString& text, const QRect& box, Qt::Alignment horizontal,
           QXTextLineCache* cache) {
    // Each call paints on a new image, so a cached line has to work across painters.
    QImage image(320, 45, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font;
    font.setPixelSize(13);
    // The cache's draw() takes no font or colour, so both are set on the painter before either
    // path runs.
    painter.setFont(font);
    painter.setPen(QColor(0x33, 0x33, 0x33));
    if (cache)
        cache->draw(&painter, box, horizontal, text);
    else
        painter.drawText(box, horizontal | Qt::AlignVCenter,
                         QFontMetrics(font).elidedText(text, Qt::ElideRight, box.width()));
    return image;
}

TEST(QXTextLineCache, DrawsWhereDrawTextDrawsTheElidedLine) {
    const QString texts[] = {QStringLiteral("2026-12-13 10:05"), QStringLiteral("便签 42"),
                             QStringLiteral("一段很长很长的便签标题，放不下的部分省略")};
    const QRect boxes[] = {QRect(48, 0, 120, 45), QRect(10, 3, 60, 40)};
    // One cache serves all combinations, so a line stored for width 120 and wrongly reused at
    // width 60 would differ from the reference.
    QXTextLineCache cache;
    for (const QString& text : texts)
        for (const QRect& box : boxes)
            for (Qt::Alignment a : {Qt::AlignLeft, Qt::AlignHCenter})
                for (int pass = 0; pass < 2; ++pass) // drawn, then drawn from the cache
                    EXPECT_EQ(row(text, box, a, &cache), row(text, box, a, nullptr))
                        << text.toStdString() << " in " << box.width() << " wide, pass " << pass;
}

TEST(QXTextLineCache, KeepsAtMostItsCapacity) {
    QXTextLineCache cache(4);
    for (int i = 0; i < 10; ++i)
        row(QString::number(i), QRect(0, 0, 100, 45), Qt::AlignLeft, &cache);
    // Ten different texts overflow the capacity of 4; the lower bound below rejects a cache that
    // stores nothing.
    EXPECT_LE(cache.size(), 4u);
    EXPECT_GE(cache.size(), 1u);
}

} // namespace
