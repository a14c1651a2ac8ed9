#pragma once
#include <QHash>
#include <QString>
#include <QTextLayout>

#include <cstddef>
#include <memory>

class QPainter;
class QRect;

// One-line texts a delegate paints again and again (every repaint of a list row), laid out
// once: each text, elided at the right to its box's width, is kept shaped for the font it was
// drawn with, so a repaint only places glyphs. Drawn where QPainter::drawText(box,
// alignment, elided text) would draw it. Bounded: full, it starts over.
class QXTextLineCache {
public:
    explicit QXTextLineCache(std::size_t capacity = 2048) : capacity_(capacity) {}

    // `text` on one line in `box`, vertically centred; horizontally at the left
    // (Qt::AlignLeft) or centred (Qt::AlignHCenter), with the painter's font and pen.
    void draw(QPainter* painter, const QRect& box, Qt::Alignment horizontal, const QString& text);
    std::size_t size() const { return std::size_t(lines_.size()); }

private:
    const QTextLayout& layout(const QFont& font, int width, const QString& text);

    std::size_t capacity_;
    QString fontKey_;   // the font every kept line was shaped with
    qreal leading_ = 0; // its leading, rounded up: drawText puts it above the line
    QHash<QString, std::shared_ptr<QTextLayout>> lines_; // by width and text
};
