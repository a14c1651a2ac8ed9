#include "screens/notes/editor/RTEHtml.h"

#include "model/QXFileManager.h"

#include <QColor>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <vector>

namespace {
// A document that never loads a resource: <img src="file:///..."> and the like stay unread.
class ClosedDocument : public QTextDocument {
protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

QString runPiece(const QString& text, const QTextCharFormat& format, const QFont& font) {
    QString piece = QStringLiteral("<font face=\"%1\"  style=\" font-size:%2px; ")
                        .arg(font.family().toHtmlEscaped())
                        .arg(font.pointSizeF(), 0, 'f', 0);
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

QString RTEHtml::htmlTextAlignmentString(Qt::Alignment alignment) {
    if (alignment & Qt::AlignJustify) return QStringLiteral("justify");
    if (alignment & Qt::AlignHCenter) return QStringLiteral("center");
    if (alignment & Qt::AlignRight) return QStringLiteral("right");
    // Qt's unset alignment is the natural one, left for these texts.
    if ((alignment & Qt::AlignLeft) || alignment == Qt::Alignment()) return QStringLiteral("left");
    return {};
}

QString RTEHtml::htmlRgbColor(const QColor& color) {
    const QRgba64 rgb = color.toRgb().rgba64();
    return QStringLiteral("rgb(%1,%2,%3)")
        .arg(unsigned(rgb.red()) * 255u / 65535u)
        .arg(unsigned(rgb.green()) * 255u / 65535u)
        .arg(unsigned(rgb.blue()) * 255u / 65535u);
}

QString RTEHtml::htmlString(const QTextDocument& document) {
    QString html;
    const QFont base = document.defaultFont();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // A last empty paragraph (after a final line break) is not exported.
        if (!block.next().isValid() && block.length() <= 1) break;
        const QTextBlockFormat style = block.blockFormat();
        html += QStringLiteral("<p ");
        const QString align = htmlTextAlignmentString(style.alignment() & Qt::AlignHorizontal_Mask);
        if (!align.isEmpty()) html += QStringLiteral("align=\"%1\" ").arg(align);
        html += QStringLiteral("style=\"");
        const double head = style.leftMargin();
        const double first = head + style.textIndent();
        if (first > 0) html += QStringLiteral("text-indent:%1px; ").arg(first - head, 0, 'f', 0);
        if (head > 0) html += QStringLiteral("margin-left:%1px; ").arg(head, 0, 'f', 0);
        html += QStringLiteral(" \">");
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat() || format.objectType() != QTextFormat::NoObject) continue;
            html += runPiece(fragment.text(), format, format.font().resolve(base));
        }
        html += QStringLiteral("</p>");
    }
    return html;
}

std::unique_ptr<QTextDocument> RTEHtml::attributedStringFromHTMLString(const QString& html) {
    if (html.size() > kMaxHtmlBytes || html.toUtf8().size() > kMaxHtmlBytes) return nullptr;
    auto document = std::make_unique<ClosedDocument>();
    document->setHtml(html);
    // Pictures named by anything but a picture key (files, addresses) are dropped.
    std::vector<std::pair<int, int>> dropped;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat() &&
                !QXFileManager::isValidObjectKey(format.toImageFormat().name().toStdString()))
                dropped.emplace_back(fragment.position(), fragment.length());
        }
    for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) {
        QTextCursor cursor(document.get());
        cursor.setPosition(it->first);
        cursor.setPosition(it->first + it->second, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    return document;
}
