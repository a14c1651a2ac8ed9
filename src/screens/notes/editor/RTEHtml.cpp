/*
 * Turns editor documents into HTML and reads HTML back into a document. Export walks the
 * paragraphs and their runs: paragraph style goes into a <p>, and each text run is wrapped by a
 * helper that looks at both the run's own format and the font completed from the document default.
 * Import is staged: the size is checked first, then one linear scan measures depth, elements and
 * cells, and Qt's reader is called only when each figure is within its limit. Pictures without a
 * valid key are taken out of the finished document before it is handed over.
 */
#include "screens/notes/editor/RTEHtml.h"

#include "model/QXFileManager.h"

#include <QColor>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <limits>
#include <vector>

namespace {
// A document that never loads a resource: <img src="file:///..."> and the like stay unread.
class ClosedDocument : public QTextDocument {
protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

// Wraps the escaped text from the inside out: <font>, then <b>, <i>, <u> and <strike>. `font` is
// the run's font completed from the document default, so a bold default font also gives <b>, while
// colours, underline and strike-out come from the run's own format.
QString runPiece(const QString& text, const QTextCharFormat& format, const QFont& font) {
    // The point size is written with the unit px and no decimals: 16.4 becomes 16px.
    QString piece = QStringLiteral("<font face=\"%1\"  style=\" font-size:%2px; ")
                        .arg(font.family().toHtmlEscaped())
                        .arg(font.pointSizeF(), 0, 'f', 0);
    // An unset brush and a NoBrush one both mean no colour of its own, so no colour is written
    // rather than black.
    if (format.hasProperty(QTextFormat::ForegroundBrush) &&
        format.foreground().style() != Qt::NoBrush)
        piece +=
            QStringLiteral("color:%1; ").arg(RTEHtml::htmlRgbColor(format.foreground().color()));
    if (format.hasProperty(QTextFormat::BackgroundBrush) &&
        format.background().style() != Qt::NoBrush)
        piece += QStringLiteral("background-color:%1; ")
                     .arg(RTEHtml::htmlRgbColor(format.background().color()));
    piece += QStringLiteral("\" >") + text.toHtmlEscaped() + QStringLiteral("</font>");
    if (font.weight() >= QFont::DemiBold) piece = QStringLiteral("<b>") + piece + "</b>";
    if (font.italic()) piece = QStringLiteral("<i>") + piece + "</i>";
    if (format.fontUnderline()) piece = QStringLiteral("<u>") + piece + "</u>";
    if (format.fontStrikeOut()) piece = QStringLiteral("<strike>") + piece + "</strike>";
    return piece;
}
} // namespace

// Expects one horizontal alignment. Flags that name none of the four give an empty string, and
// htmlString() then leaves out the align attribute.
QString RTEHtml::htmlTextAlignmentString(Qt::Alignment alignment) {
    if (alignment & Qt::AlignJustify) return QStringLiteral("justify");
    if (alignment & Qt::AlignHCenter) return QStringLiteral("center");
    if (alignment & Qt::AlignRight) return QStringLiteral("right");
    // Qt's unset alignment is the natural one, left for these texts.
    if ((alignment & Qt::AlignLeft) || alignment == Qt::Alignment()) return QStringLiteral("left");
    return {};
}

// Scales 16-bit components to 0..255 and cuts the fraction: 32768 * 255 / 65535 is 127.5 and gives
// 127. The largest product, 65535 * 255, fits in 32 bits. Alpha is not written.
QString RTEHtml::htmlRgbColor(const QColor& color) {
    const QRgba64 rgb = color.toRgb().rgba64();
    return QStringLiteral("rgb(%1,%2,%3)")
        .arg(unsigned(rgb.red()) * 255u / 65535u)
        .arg(unsigned(rgb.green()) * 255u / 65535u)
        .arg(unsigned(rgb.blue()) * 255u / 65535u);
}

// An empty document has a single empty block, which is also the last one, so the result is an
// empty string.
QString RTEHtml::htmlString(const QTextDocument& document) {
    QString html;
    const QFont base = document.defaultFont();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // A last empty paragraph (after a final line break) is not exported.
        if (!block.next().isValid() && block.length() <= 1) break;
        const QTextBlockFormat style = block.blockFormat();
        html += QStringLiteral("<p ");
        // The mask removes vertical flags, which would otherwise keep an unset horizontal
        // alignment from comparing equal to no flags at all.
        const QString align = htmlTextAlignmentString(style.alignment() & Qt::AlignHorizontal_Mask);
        if (!align.isEmpty()) html += QStringLiteral("align=\"%1\" ").arg(align);
        html += QStringLiteral("style=\"");
        const double head = style.leftMargin();
        // Qt's text indent is relative to the left margin. With margin 20 and indent 10 the first
        // line starts at 30, and the output is text-indent:10px and margin-left:20px.
        const double first = head + style.textIndent();
        if (first > 0) html += QStringLiteral("text-indent:%1px; ").arg(first - head, 0, 'f', 0);
        if (head > 0) html += QStringLiteral("margin-left:%1px; ").arg(head, 0, 'f', 0);
        html += QStringLiteral(" \">");
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            // Pictures and other embedded objects have no text to export; their fragments hold
            // only placeholder characters.
            if (format.isImageFormat() || format.objectType() != QTextFormat::NoObject) continue;
            html += runPiece(fragment.text(), format, format.font().resolve(base));
        }
        html += QStringLiteral("</p>");
    }
    return html;
}

int RTEHtml::nestingDepth(const QString& html, int limit) {
    // One below the largest value, so that limit + 1, the count at which the scan stops, can still
    // be represented.
    const qsizetype unbounded = std::numeric_limits<qsizetype>::max() - 1;
    return shape(html, limit, unbounded, unbounded).depth;
}

RTEHtml::Shape RTEHtml::shape(const QString& html, int depthLimit, qsizetype elementLimit,
                              qsizetype cellLimit) {
    // Names of the elements open at the current position, outermost first; its size is the current
    // depth.
    std::vector<QString> open;
    int deepest = 0;
    qsizetype elements = 0, cells = 0;
    const qsizetype n = html.size();
    qsizetype i = 0;
    // Each counter grows by at most one per tag, so a scan cut short leaves the exceeded figure at
    // exactly its limit + 1, which the importer's ">" tests recognise.
    while (i < n && deepest <= depthLimit && elements <= elementLimit && cells <= cellLimit) {
        if (html[i] != QLatin1Char('<')) {
            ++i;
            continue;
        }
        if (html.mid(i, 4) == QLatin1String("<!--")) {
            const qsizetype end = html.indexOf(QLatin1String("-->"), i + 4);
            // A comment that is never closed swallows the rest of the text.
            i = end < 0 ? n : end + 3;
            continue;
        }
        // The tag's end, quoted attribute values skipped.
        qsizetype end = i + 1;
        // Null outside quotes, otherwise the quote character that must end the value. The ">" in
        // <a title="x>y"> therefore does not end the tag.
        QChar quote;
        for (; end < n; ++end) {
            const QChar c = html[end];
            if (!quote.isNull()) {
                if (c == quote) quote = QChar();
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                quote = c;
            } else if (c == QLatin1Char('>')) {
                break;
            }
        }
        const QString tag = html.mid(i + 1, end - i - 1);
        // For a tag without an end this is n + 1, which also ends the outer loop.
        i = end + 1;
        const bool closing = tag.startsWith(QLatin1Char('/'));
        qsizetype nameEnd = closing ? 1 : 0;
        while (nameEnd < tag.size() &&
               (tag[nameEnd].isLetterOrNumber() || tag[nameEnd] == QLatin1Char('-')))
            ++nameEnd;
        // Lower case makes <TD> and </td> match. The name stops at the first other character, for
        // opening and closing tags alike, so <o:p> and </o:p> both become "o".
        const QString name = tag.mid(closing ? 1 : 0, nameEnd - (closing ? 1 : 0)).toLower();
        if (name.isEmpty()) continue; // <!DOCTYPE>, <?xml?>, a stray "<"
        if (!closing) {
            ++elements;
            if (name == QLatin1String("td") || name == QLatin1String("th")) ++cells;
        }
        if (closing) {
            // Closes the innermost open element of that name and what is still open inside it.
            for (auto it = open.rbegin(); it != open.rend(); ++it)
                if (*it == name) {
                    // base() of a reverse iterator points one past its element, hence the step by
                    // next. With div, p, b open, </p> removes p and b and leaves div. The loop
                    // must end here because the erase invalidates its iterators. A closing tag
                    // that matches nothing leaves the stack alone.
                    open.erase(std::next(it).base(), open.end());
                    break;
                }
            continue;
        }
        static const QStringList kVoid = {
            QStringLiteral("br"),   QStringLiteral("img"),    QStringLiteral("hr"),
            QStringLiteral("meta"), QStringLiteral("link"),   QStringLiteral("input"),
            QStringLiteral("col"),  QStringLiteral("area"),   QStringLiteral("base"),
            QStringLiteral("wbr"),  QStringLiteral("source"), QStringLiteral("param")};
        // These have no content, so they count as elements but never open a level; otherwise a
        // long row of <br> would look like deep nesting.
        if (tag.endsWith(QLatin1Char('/')) || kVoid.contains(name)) continue;
        // Elements a sibling of the same name closes: "<p>a<p>b" is two paragraphs, not nested.
        static const QStringList kSiblingClosed = {QStringLiteral("p"),  QStringLiteral("li"),
                                                   QStringLiteral("dt"), QStringLiteral("dd"),
                                                   QStringLiteral("tr"), QStringLiteral("td"),
                                                   QStringLiteral("th"), QStringLiteral("option")};
        // Only the innermost element is compared. After an unclosed <tr><td>, another <tr> is
        // counted as nested, giving depth 3.
        if (!open.empty() && open.back() == name && kSiblingClosed.contains(name)) open.pop_back();
        open.push_back(name);
        deepest = std::max(deepest, int(open.size()));
        if (name == QLatin1String("script") || name == QLatin1String("style")) {
            // Their text is no markup.
            const qsizetype close =
                html.indexOf(QStringLiteral("</") + name, i, Qt::CaseInsensitive);
            // Resumes at the closing tag itself, so the next round takes the element off the
            // stack.
            i = close < 0 ? n : close;
        }
    }
    return {deepest, elements, cells};
}

std::unique_ptr<QTextDocument> RTEHtml::attributedStringFromHTMLString(const QString& html,
                                                                       QString* error) {
    // UTF-8 never has fewer bytes than the string has UTF-16 units, so the cheap test comes first
    // and spares converting huge input. The second catches text such as 2,000,000 Chinese
    // characters, about 6,000,000 bytes.
    if (html.size() > kMaxHtmlBytes || html.toUtf8().size() > kMaxHtmlBytes) {
        if (error) *error = QStringLiteral("内容超过4MB，无法导入");
        return nullptr;
    }
    // Measured before setHtml(), since that call is where the cost of deep or large HTML arises.
    const Shape measured = shape(html);
    if (measured.depth > kMaxHtmlDepth) {
        if (error) *error = QStringLiteral("内容嵌套超过%1层，无法导入").arg(kMaxHtmlDepth);
        return nullptr;
    }
    if (measured.elements > kMaxHtmlElements) {
        if (error) *error = QStringLiteral("内容元素超过%1个，无法导入").arg(kMaxHtmlElements);
        return nullptr;
    }
    if (measured.cells > kMaxHtmlCells) {
        if (error) *error = QStringLiteral("内容表格单元格超过%1个，无法导入").arg(kMaxHtmlCells);
        return nullptr;
    }
    // The override has to be in place before setHtml(), so a plain QTextDocument will not do here.
    auto document = std::make_unique<ClosedDocument>();
    document->setHtml(html);
    // Pictures named by anything but a picture key (files, addresses) are dropped.
    std::vector<std::pair<int, int>> dropped;
    // Positions are only collected here; removing text during the walk would disturb the block and
    // fragment iterators.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat() &&
                !QXFileManager::isValidObjectKey(format.toImageFormat().name().toStdString()))
                dropped.emplace_back(fragment.position(), fragment.length());
        }
    // Goes from last to first so that the positions still to be handled stay valid: with pictures
    // at 3 and 7, removing 7 leaves 3 where it was.
    for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) {
        QTextCursor cursor(document.get());
        cursor.setPosition(it->first);
        cursor.setPosition(it->first + it->second, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    return document;
}
