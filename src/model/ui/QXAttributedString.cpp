/*
 * Replaces a document's content with the plain text, then sets the formats in order, so later
 * ranges win where they overlap.
 */
#include "model/ui/QXAttributedString.h"

#include <QTextCursor>
#include <QTextDocument>

void QXAttributedString::applyTo(QTextDocument* document) const {
    document->setPlainText(text);
    QTextCursor cursor(document);
    for (const auto& range : formats) {
        cursor.setPosition(range.start);
        cursor.setPosition(range.start + range.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(range.format);
    }
}
