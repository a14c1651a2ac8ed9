#include "widgets/QXTextLineCache.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRect>

#include <cmath>

const QTextLayout& QXTextLineCache::layout(const QFont& font, int width, const QString& text) {
    const QString fontKey = font.key();
    if (fontKey != fontKey_ || std::size_t(lines_.size()) >= capacity_) {
        lines_.clear();
        fontKey_ = fontKey;
        leading_ = std::ceil(QFontMetricsF(font).leading());
    }
    const QString key = QString::number(width) + QChar(0x1F) + text;
    auto found = lines_.constFind(key);
    if (found != lines_.constEnd()) return **found;
    auto kept = std::make_shared<QTextLayout>(
        QFontMetrics(font).elidedText(text, Qt::ElideRight, width), font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    kept->setTextOption(option);
    kept->setCacheEnabled(true); // the shaped glyphs stay with the layout
    kept->beginLayout();
    QTextLine line = kept->createLine();
    if (line.isValid()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, leading_));
    }
    kept->endLayout();
    return **lines_.insert(key, kept);
}

void QXTextLineCache::draw(QPainter* painter, const QRect& box, Qt::Alignment horizontal,
                           const QString& text) {
    if (text.isEmpty() || box.width() <= 0) return;
    const QTextLayout& kept = layout(painter->font(), box.width(), text);
    if (kept.lineCount() < 1) return;
    // Where drawText puts a one-line layout: the leading and the line's height (the tallest of
    // the fonts its glyphs came from) centred in the box; a centred line by its advance.
    const QTextLine line = kept.lineAt(0);
    qreal x = box.left();
    if (horizontal & Qt::AlignHCenter) x += (box.width() - line.horizontalAdvance()) / 2;
    const qreal y = box.top() + (box.height() - (leading_ + line.ascent() + line.descent())) / 2;
    line.draw(painter, QPointF(x, y));
}
