#pragma once
#include <QColor>
#include <QString>

#include <memory>

class QTextDocument;

// HTML export and import of editor text. The export writes one <p> per paragraph with <font>
// pieces per run and escapes text and attribute values; the import reads no resource (no file
// or address named in the HTML is ever opened), refuses input over kMaxHtmlBytes and keeps only
// pictures named by a picture key.
class RTEHtml {
public:
    static constexpr int kMaxHtmlBytes = 4 * 1024 * 1024;
    // Elements nested deeper than this are refused (as note bodies are): Qt's HTML reader
    // takes time growing with the square of the depth.
    static constexpr int kMaxHtmlDepth = 256;
    // Nor HTML of more elements than this (tags opened, empty ones included): Qt's reader
    // takes time and memory growing faster than the count (a million unclosed table cells:
    // a minute and a gigabyte), so an import is bounded by its element count as by its size.
    static constexpr qsizetype kMaxHtmlElements = 100000;
    // Table cells cost Qt's reader most (about 50 us each, 100,000 in one row: 5 s): an import
    // takes at most this many.
    static constexpr qsizetype kMaxHtmlCells = 10000;
    static QString htmlString(const QTextDocument& document);
    static QString htmlTextAlignmentString(Qt::Alignment alignment);
    static QString htmlRgbColor(const QColor& color);
    // The document read from the HTML; none when it is too large, too deeply nested or of too
    // many elements, and then `error` says why.
    static std::unique_ptr<QTextDocument> attributedStringFromHTMLString(const QString& html,
                                                                         QString* error = nullptr);
    struct Shape {
        int depth = 0;
        qsizetype elements = 0;
        qsizetype cells = 0; // <td> and <th>
    };
    // The deepest nesting of elements in the HTML, their number and that of table cells,
    // counted in one pass that stops once one passes its limit (then it answers the limit + 1).
    static Shape shape(const QString& html, int depthLimit = kMaxHtmlDepth,
                       qsizetype elementLimit = kMaxHtmlElements,
                       qsizetype cellLimit = kMaxHtmlCells);
    // The deepest nesting of elements in the HTML, counted in one pass as far as `limit` + 1.
    static int nestingDepth(const QString& html, int limit = kMaxHtmlDepth);
};
