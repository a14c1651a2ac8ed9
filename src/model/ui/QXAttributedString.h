#pragma once
#include <QList>
#include <QString>
#include <QTextLayout>

class QTextDocument;

// A styled text in the toolkit's terms: the text and its format ranges, in order.
struct QXAttributedString {
    QString text;
    QList<QTextLayout::FormatRange> formats;
    // A rich-text document holding the same text and formats.
    void applyTo(QTextDocument* document) const;
};
