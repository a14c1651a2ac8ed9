// Bulleted lists kept as plain text: a paragraph starting with the marker "•" + no-break
// space, indented so wrapped lines start under its text. The command toggles markers; the
// upkeep after each edit continues a list on Return, ends it on an empty item and repairs a
// marker a Backspace broke.
#include "screens/notes/editor/RichTextEditor.h"

#include "screens/notes/editor/RichTextEditorPrivate.h"

#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextDocument>

#include <optional>

bool RichTextEditor::isInBulletedList() const {
    return document()->findBlock(textCursor().selectionStart()).text().startsWith(BULLET_STRING);
}

bool RichTextEditor::isInEmptyBulletedListItem() const {
    const QTextBlock block = document()->findBlock(textCursor().selectionStart());
    return !block.next().isValid() && block.text() == BULLET_STRING;
}

double RichTextEditor::markerWidth(const QTextCharFormat& format) const {
    return QFontMetricsF(resolvedFont(format)).horizontalAdvance(BULLET_STRING);
}

void RichTextEditor::userSelectedBullet() {
    if (isReadOnly()) return;
    sendDelegatePreviewChangeOfType(RichTextEditorPreviewChangeBullet);
    bulletToggle();
    if (!isInTextDidChange) afterEdit();
}

void RichTextEditor::bulletToggle() {
    const RTERange selection = selectedRange();
    QTextBlock firstBlock = document()->findBlock(int(selection.location));
    const QTextBlock lastBlock = document()->findBlock(int(selection.end()));
    const int firstStart = firstBlock.position();
    const int firstLength = firstBlock.length() - 1;
    const bool first = firstBlock.text().startsWith(BULLET_STRING);
    const QTextBlock previous = firstBlock.previous();
    const bool previousBulleted = previous.isValid() && previous.text().startsWith(BULLET_STRING);
    const QTextBlockFormat previousStyle =
        previous.isValid() ? previous.blockFormat() : QTextBlockFormat();
    // An empty item at the caret takes the caret's typing attributes (what the user set there
    // last, e.g. bold turned off), not the format its paragraph happened to keep.
    const std::optional<QTextCharFormat> caretTyping = selection.length == 0 && firstLength == 0
                                                           ? std::optional(typingAttributes())
                                                           : std::nullopt;
    int offset = 0;
    bool removed = false;
    bool listOn = inBulletedList;
    int paragraphs = 0;
    int lastEnd = 0;
    RTEEditScope scope(this);
    for (QTextBlock block = firstBlock; block.isValid(); block = block.next()) {
        ++paragraphs;
        const int start = block.position();
        const bool bulleted = block.text().startsWith(BULLET_STRING);
        const QTextCharFormat attrs =
            caretTyping ? *caretTyping : rte::formatAt(document(), start < 2 ? 0 : start - 1);
        QTextBlockFormat style = block.blockFormat();
        QTextCursor cursor(block);
        if (bulleted && first) {
            cursor.setPosition(start + int(BULLET_STRING.size()), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            style.setLeftMargin(0);
            style.setTextIndent(0);
            offset -= int(BULLET_STRING.size());
            removed = true;
            listOn = false;
            QTextCursor(block).setBlockFormat(style);
        } else if (!bulleted && !first) {
            QTextCharFormat marker = attrs;
            if (marker.isImageFormat() || marker.objectType() != QTextFormat::NoObject)
                marker = QTextCharFormat();
            cursor.insertText(BULLET_STRING, marker);
            const double firstLine = previousBulleted
                                         ? previousStyle.leftMargin() + previousStyle.textIndent()
                                         : defaultIndentationSize;
            const double head = firstLine + markerWidth(marker);
            style.setLeftMargin(head);
            style.setTextIndent(firstLine - head);
            offset += int(BULLET_STRING.size());
            listOn = true;
            QTextCursor(block).setBlockFormat(style);
        }
        lastEnd = block.position() + block.length() - 1;
        if (block == lastBlock) break;
    }
    RTERange next;
    if (paragraphs == 1 && firstLength == 0 && listOn)
        next = {firstStart + int(BULLET_STRING.size()), 0};
    else if (selection.length > 0)
        next = {firstStart, lastEnd - firstStart};
    else
        next = {selection.location + offset, 0};
    if (removed) {
        // One indentation step back for the paragraphs of the selection.
        forEachSelectedBlock([&](QTextBlock& block) {
            QTextBlockFormat format = block.blockFormat();
            const double head = std::max(0.0, format.leftMargin() - defaultIndentationSize);
            const double firstLine =
                std::max(0.0, format.leftMargin() + format.textIndent() - defaultIndentationSize);
            format.setLeftMargin(head);
            format.setTextIndent(firstLine - head);
            QTextCursor(block).setBlockFormat(format);
        });
    }
    setSelectedRange(next);
}

void RichTextEditor::indentUnindentedItems() {
    // Bodies of other writers (and of older versions) carry no indents: their bulleted items
    // get the indents the bullet command gives, so they look as they did when made.
    const QTextDocument* doc = document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        if (format.leftMargin() != 0 || format.textIndent() != 0 || block.length() < 3 ||
            !markerAt(block.position()))
            continue;
        QTextBlockFormat indented = format;
        const double head =
            defaultIndentationSize + markerWidth(rte::formatAt(doc, block.position()));
        indented.setLeftMargin(head);
        indented.setTextIndent(defaultIndentationSize - head);
        QTextCursor(block).setBlockFormat(indented);
    }
}

void RichTextEditor::runListUpkeep() {
    if (isInTextDidChange) return;
    isInTextDidChange = true;
    applyBulletListIfApplicable();
    deleteBulletListWhenApplicable();
    removeMarkerAfterJoinedLine();
    isInTextDidChange = false;
}

void RichTextEditor::applyBulletListIfApplicable() {
    const QTextBlock block = textCursor().block();
    const int start = block.position();
    const int length = block.length() - 1;
    if (start == 0) return;
    const bool previousBulleted = block.previous().text().startsWith(BULLET_STRING);
    if (inBulletedList) {
        if (length > 0 && !(previousBulleted && latestReplacementString == QStringLiteral("\n")))
            return;
        if (justDeletedBackward) return;
        if (previousBulleted) {
            sendDelegatePreviewChangeOfType(RichTextEditorPreviewChangeBullet);
            bulletToggle();
        }
        return;
    }
    if (previousBulleted && length == 0 && !block.text().startsWith(BULLET_STRING))
        removeBulletIndentation(start);
}

bool RichTextEditor::deleteBulletListWhenApplicable() {
    const int caret = textCursor().position();
    if (caret == 0) return false;
    if (textLength() == BULLET_STRING.size() && document()->begin().text() == BULLET_STRING)
        return false;
    const QTextBlock before = document()->findBlock(caret - 1);
    // A Backspace that removed a marker's no-break space at the start of a paragraph takes the
    // "•" with it; a typed or pasted "•" stays.
    if (justDeletedBackward && latestStringReplaced == QString(QChar(0x00A0)) &&
        before.position() == caret - 1 && before.text().startsWith(BULLET_STRING.left(1))) {
        sendDelegatePreviewChangeOfType(RichTextEditorPreviewChangeBullet);
        QTextCursor dot = rte::cursorFor(document(), {caret - 1, 1});
        dot.removeSelectedText();
        setSelectedRange({caret - 1, 0});
        removeBulletIndentation(caret - 1);
        return true;
    }
    const QTextBlock current = document()->findBlock(caret);
    const QTextBlock previous = current.previous();
    // Return in an empty item: both empty items and the break between them go.
    if (current.position() >= 1 && current.text() == BULLET_STRING && previous.isValid() &&
        previous.text() == BULLET_STRING) {
        sendDelegatePreviewChangeOfType(RichTextEditorPreviewChangeBullet);
        const int from = previous.position();
        rte::cursorFor(document(), {from, (previous.length() - 1) + 1 + (current.length() - 1)})
            .removeSelectedText();
        setSelectedRange({from, 0});
        removeBulletIndentation(from);
        return true;
    }
    return false;
}

void RichTextEditor::removeMarkerAfterJoinedLine() {
    if (!latestStringReplaced.endsWith(QLatin1Char('\n'))) return;
    const QTextCursor caret = textCursor();
    const QTextBlock block = caret.block();
    const int inBlock = caret.position() - block.position();
    if (block.text().mid(inBlock).startsWith(BULLET_STRING))
        rte::cursorFor(document(), {caret.position(), BULLET_STRING.size()}).removeSelectedText();
}

void RichTextEditor::removeBulletIndentation(int position) {
    QTextBlock block = document()->findBlock(position);
    QTextBlockFormat format = block.blockFormat();
    format.setLeftMargin(0);
    format.setTextIndent(0);
    QTextCursor(block).setBlockFormat(format);
}

bool RichTextEditor::markerAt(std::int64_t position) const {
    const QTextDocument* doc = document();
    return position >= 0 && position + 1 < doc->characterCount() &&
           doc->characterAt(int(position)) == BULLET_STRING[0] &&
           doc->characterAt(int(position + 1)) == BULLET_STRING[1];
}

RTERange RichTextEditor::adjustSelectedRangeForBulletsWithStart(std::int64_t start,
                                                                RTERange previous, RTERange current,
                                                                bool click) {
    // Keeps both ends of a selection out of a two-character marker: a start between "•" and
    // its no-break space goes before the marker (taking it whole) or after it; an end there
    // goes past the marker when it was moving on, else back before it.
    if (justDeletedBackward) return current;
    const std::int64_t S = start, CL = current.location, CN = current.length;
    const auto pcp = std::int64_t(previousCursorPosition);
    // Before a marker: a caret goes after it; a range keeps its start (its end is seen to below).
    auto ruleE = [&]() -> RTERange {
        if (CN == 0) return {S + 2, 0};
        return CL == S + 1 ? RTERange{S, CN + 1} : RTERange{S, CN};
    };
    RTERange result = current;
    if (markerAt(S)) {
        if (!click && CL == S + 1) {
            if (CL < previous.location)
                result = {S, CN + 1};
            else if (CL > previous.location)
                result = {CL + 1, std::max<std::int64_t>(0, CN - 1)};
        } else if (CL == S) {
            if (pcp != S || click) result = ruleE();
        } else if (click && CL == S + 1) {
            if (CL >= pcp)
                result = ruleE();
            else if (CN > 0)
                result = {S, CN + 1};
            else
                result = {S == 0 ? 2 : S - 1, 0};
        }
    }
    const std::int64_t length = textLength();
    if (CL > length || CL + CN > length) return {length, 0};
    const std::int64_t end = result.end();
    const QTextDocument* doc = document();
    const bool endInMarker =
        result.length > 0 && markerAt(end - 1) &&
        (end - 1 == 0 || doc->characterAt(int(end - 2)) == QChar::ParagraphSeparator);
    if (endInMarker) {
        const bool onward = click ? result.length == 1 : current.end() > previous.end();
        result.length += onward ? 1 : -1;
    }
    previousCursorPosition = std::uint64_t(result.location);
    return result;
}
