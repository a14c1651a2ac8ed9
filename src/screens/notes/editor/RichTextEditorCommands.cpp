// Formatting commands: fonts, colours, underline, indentation and alignment, each one undo
// step, announced before and reported after. A read-only editor (a preview) takes none of them.
#include "screens/notes/editor/RichTextEditor.h"

#include "screens/notes/editor/RichTextEditorPrivate.h"

#include <QTextBlock>
#include <QTextDocument>

namespace {
// A half-open stretch, start included and end not, in document positions. It holds its own copy of
// the format, so a command can change that copy and write it back over the same stretch.
struct FormatSpan {
    int start;
    int end;
    QTextCharFormat format;
};

// The character formats over a range, split where they change (pictures and kept entries
// excluded).
std::vector<FormatSpan> spansIn(QTextDocument* document, RTERange range) {
    // The list is completed before a caller edits anything, because setting formats splits and
    // joins the fragments this walk iterates over.
    std::vector<FormatSpan> spans;
    const int from = int(range.location), to = int(range.end());
    for (QTextBlock block = document->findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            // Clips the fragment to the range: for the range 3 to 8, a fragment at 0 of length 5
            // gives 3 to 5, and one that lies outside gives s >= e and is skipped below.
            const int s = std::max(from, f.position());
            const int e = std::min(to, f.position() + f.length());
            const QTextCharFormat format = f.charFormat();
            if (s >= e || format.isImageFormat() || format.objectType() != QTextFormat::NoObject)
                continue;
            spans.push_back({s, e, format});
        }
        // The paragraph break carries the next paragraph's format.
        const int separator = block.position() + block.length() - 1;
        // A block's length counts its break, so "abc" at position 0 has length 4 and its separator
        // at 3. The last block has no next one and adds nothing here. Without these spans an empty
        // paragraph inside the range would keep its old font.
        if (block.next().isValid() && separator >= from && separator < to)
            spans.push_back({separator, separator + 1, block.next().charFormat()});
    }
    return spans;
}
} // namespace

// Sets the anchor first and then drags the position, so a selection made backwards stays
// backwards: anchor 9 and position 4 select 4 to 9 with the caret at 4. The callers change formats
// and not text, so the saved positions are still valid.
void RichTextEditor::restoreSelection(int anchor, int position) {
    QTextCursor cursor(document());
    cursor.setPosition(anchor);
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

// Merges the properties set in the given format and leaves the others alone. Without a selection,
// or when onTyping is set, only the typing attributes change and no edit scope is opened.
void RichTextEditor::applyCharFormat(const QTextCharFormat& format, bool onTyping) {
    if (onTyping || !hasSelection()) {
        QTextCharFormat typing = typingAttributes();
        typing.merge(format);
        setTypingAttributes(typing);
        return;
    }
    // Taken before the edit and put back after the inner block has closed the scope, so the user's
    // selection outlives the command.
    const QTextCursor saved = textCursor();
    {
        RTEEditScope scope(this);
        // Merging suits a mixed selection, since each run keeps the properties the format does not
        // name. It covers the whole selection in one call, pictures included, unlike the
        // span-based commands.
        rte::cursorFor(document(), selectedRange()).mergeCharFormat(format);
    }
    restoreSelection(saved.anchor(), saved.position());
}

// An empty optional means that each run keeps its own value. Making a selection of 12 and 18 point
// text bold therefore leaves the two sizes as they are.
void RichTextEditor::applyFontChange(std::optional<bool> bold, std::optional<bool> italic,
                                     std::optional<QString> family, std::optional<double> size) {
    // Works from the resolved font, so weight, italic and size are written out explicitly even
    // where the run's format did not state them. Colour, underline and other properties come along
    // in the copy.
    auto changed = [&](QTextCharFormat format) {
        const QFont base = resolvedFont(format);
        QTextCharFormat out = format;
        out.setFontWeight(bold ? (*bold ? QFont::Bold : QFont::Normal) : base.weight());
        out.setFontItalic(italic.value_or(base.italic()));
        out.setFontPointSize(size.value_or(base.pointSizeF()));
        // Dropped only when a size is chosen; a change of weight, slant or family leaves the
        // property on the run.
        if (size) out.clearProperty(RTENoteBody::kBodySizeProperty);
        if (family) out.setFontFamilies(QStringList{*family});
        return out;
    };
    if (!hasSelection()) {
        setTypingAttributes(changed(typingAttributes()));
        return;
    }
    const QTextCursor saved = textCursor();
    {
        RTEEditScope scope(this);
        // The span list is built once, before the first write. setCharFormat replaces the whole
        // format, which is why the new one starts from the span's own.
        for (const FormatSpan& span : spansIn(document(), selectedRange()))
            rte::cursorFor(document(), {span.start, span.end - span.start})
                .setCharFormat(changed(span.format));
    }
    restoreSelection(saved.anchor(), saved.position());
}

// The order matters to the delegate: it hears of the change while the text is still untouched,
// then gets the new typing attributes, and last the report that the text changed.
void RichTextEditor::userSelectedBold() {
    if (isReadOnly()) return;
    sendDelegatePreviewChangeOfType(RichTextEditorPreviewChangeBold);
    // The typing font alone decides: bold when it is not, plain when it is.
    const bool bold = resolvedFont(typingAttributes()).weight() < QFont::DemiBold;
    applyFontChange(bold, std::nullopt, std::nullopt, std::nullopt);
    sendDelegateTypingAttrsUpdate();
    sendDelegateTVChanged();
}

void RichTextEditor::userSelectedItalic() {
    if (isReadOnly()) return;
    sendDelegatePreviewChangeOfType(RichTextEditorPreviewChangeItalic);
    // Decided once from the typing font, like bold, and then applied to the whole selection.
    const bool italic = !resolvedFont(typingAttributes()).italic();
    applyFontChange(std::nullopt, italic, std::nullopt, std::nullopt);
    sendDelegateTypingAttrsUpdate();
    sendDelegateTVChanged();
}

void RichTextEditor::userSelectedUnderline() {
    if (isReadOnly()) return;
    sendDelegatePreviewChangeOfType(RichTextEditorPreviewChangeUnderline);
    // Holds nothing but the underline, so the merge in applyCharFormat cannot disturb fonts or
    // colours.
    QTextCharFormat format;
    format.setFontUnderline(!isCurrentFontUnderlined());
    applyCharFormat(format, false);
    sendDelegateTypingAttrsUpdate();
    sendDelegateTVChanged();
}

// Shifts each run by delta from its own size, so differences survive: with delta 2, runs of 12 and
// 18 become 14 and 20 if the bounds allow. An empty selection means the whole text, a case the two
// size commands handle themselves before calling.
void RichTextEditor::changeFontSizeWithOperation(double delta) {
    const QTextCursor saved = textCursor();
    const RTERange selection = selectedRange();
    const RTERange range = selection.length ? selection : RTERange{0, textLength()};
    {
        RTEEditScope scope(this);
        for (const FormatSpan& span : spansIn(document(), range)) {
            const double old = resolvedFont(span.format).pointSizeF();
            // Only the bound in the direction of travel is tested, so a run above the maximum can
            // still shrink. A delta of 0 fails both tests and changes nothing.
            const double size = old + delta;
            // A run at a bound stays as it is; sizes are never clamped here.
            if (!((size > old && size <= maxFontSize) || (size < old && size >= minFontSize)))
                continue;
            QTextCharFormat format = span.format;
            format.setFontPointSize(double(float(size)));
            format.clearProperty(RTENoteBody::kBodySizeProperty);
            rte::cursorFor(document(), {span.start, span.end - span.start}).setCharFormat(format);
        }
    }
    restoreSelection(saved.anchor(), saved.position());
}

void RichTextEditor::increaseFontSize() {
    if (isReadOnly()) return;
    sendDelegatePreviewChangeOfType(RichTextEditorPreviewChangeFontSize);
    // With just a caret, only the typing size moves, and here it is clamped: one point below the
    // maximum, a step of 2 lands on the maximum, while a selected run of that size would stay as
    // it is. No text has changed, so the method returns before the change report.
    if (!hasSelection()) {
        QTextCharFormat typing = typingAttributes();
        const double size = resolvedFont(typing).pointSizeF() + fontSizeChangeAmount;
        typing.setFontPointSize(std::min(size, maxFontSize));
        typing.clearProperty(RTENoteBody::kBodySizeProperty);
        setTypingAttributes(typing);
        return;
    }
    changeFontSizeWithOperation(fontSizeChangeAmount);
    sendDelegateTVChanged();
}

void RichTextEditor::decreaseFontSize() {
    if (isReadOnly()) return;
    sendDelegatePreviewChangeOfType(RichTextEditorPreviewChangeFontSize);
    // Mirrors increaseFontSize: the typing size stops at the minimum, while a selected run that
    // would pass it is left alone.
    if (!hasSelection()) {
        QTextCharFormat typing = typingAttributes();
        const double size = resolvedFont(typing).pointSizeF() - fontSizeChangeAmount;
        typing.setFontPointSize(std::max(size, minFontSize));
        typing.clearProperty(RTENoteBody::kBodySizeProperty);
        setTypingAttributes(typing);
        return;
    }
    changeFontSizeWithOperation(-fontSizeChangeAmount);
    sendDelegateTVChanged();
}

// Clears the property on a copy and sets the whole format back, because merging can add or
// overwrite properties but not remove one. Without a selection it does nothing, and the typing
// attributes keep the property.
void RichTextEditor::removeAttributeFromSelection(int property) {
    if (!hasSelection()) return;
    const QTextCursor saved = textCursor();
    {
        RTEEditScope scope(this);
        for (const FormatSpan& span : spansIn(document(), selectedRange())) {
            QTextCharFormat format = span.format;
            format.clearProperty(property);
            rte::cursorFor(document(), {span.start, span.end - span.start}).setCharFormat(format);
        }
    }
    restoreSelection(saved.anchor(), saved.position());
}

void RichTextEditor::userSelectedTextColor(std::optional<QColor> color) {
    if (isReadOnly()) return;
    sendDelegatePreviewChangeOfType(RichTextEditorPreviewChangeFontColor);
    // No colour means removing the property, so the text falls back to the default instead of
    // getting a fixed colour.
    if (color) {
        QTextCharFormat format;
        format.setForeground(*color);
        applyCharFormat(format, false);
    } else {
        removeAttributeFromSelection(QTextFormat::ForegroundBrush);
    }
    sendDelegateTVChanged();
}

void RichTextEditor::userSelectedTextBackgroundColor(std::optional<QColor> color) {
    if (isReadOnly()) return;
    sendDelegatePreviewChangeOfType(RichTextEditorPreviewChangeHighlight);
    // The selection and the side are read before the edit, because they decide where the caret
    // goes afterwards.
    const RTERange selection = selectedRange();
    const bool towardsLeft = shouldEndColorChangeOnLeft;
    if (color) {
        QTextCharFormat format;
        format.setBackground(*color);
        applyCharFormat(format, false);
    } else {
        removeAttributeFromSelection(QTextFormat::BackgroundBrush);
    }
    // The selection collapses after a highlight change: one at 4 of length 3 leaves the caret at 4
    // or at 7, depending on the flag.
    if (selection.length > 0)
        setSelectedRange({towardsLeft ? selection.location : selection.end(), 0});
    sendDelegateTVChanged();
}

// Visits whole paragraphs, even those the selection merely touches; a caret alone gives its own
// paragraph. A selection ending right at the start of a paragraph includes that one too. The
// action must not remove its block, since the walk goes on from it.
void RichTextEditor::forEachSelectedBlock(const std::function<void(QTextBlock&)>& action) {
    const RTERange selection = selectedRange();
    QTextBlock block = document()->findBlock(int(selection.location));
    const QTextBlock last = document()->findBlock(int(selection.end()));
    while (block.isValid()) {
        action(block);
        if (block == last) break;
        block = block.next();
    }
}

// Direction 0 moves the paragraphs in, any other value moves them out. There is no read-only check
// here, so callers make it first. The flag stays raised until the selection has been restored.
void RichTextEditor::userSelectedParagraphIndentation(int direction) {
    isInTextDidChange = true;
    const QTextCursor saved = textCursor();
    {
        RTEEditScope scope(this);
        forEachSelectedBlock([&](QTextBlock& block) {
            QTextBlockFormat format = block.blockFormat();
            double head = format.leftMargin();
            double first = head + format.textIndent();
            if (direction == 0) {
                // Leaves only this paragraph unchanged; the walk goes on. The test comes before
                // the step, so an edge just below the maximum may still move past it.
                if (head >= double(MAX_INDENT) || first >= double(MAX_INDENT)) return;
                head += defaultIndentationSize;
                first += defaultIndentationSize;
            } else {
                head = std::max(0.0, head - defaultIndentationSize);
                first = std::max(0.0, first - defaultIndentationSize);
            }
            format.setLeftMargin(head);
            format.setTextIndent(first - head);
            // Replaces the paragraph's whole format; starting from a copy keeps its alignment and
            // other settings.
            QTextCursor(block).setBlockFormat(format);
        });
    }
    restoreSelection(saved.anchor(), saved.position());
    isInTextDidChange = false;
}

void RichTextEditor::userSelectedIncreaseIndent() {
    if (isReadOnly()) return;
    sendDelegatePreviewChangeOfType(RichTextEditorPreviewChangeIndentIncrease);
    userSelectedParagraphIndentation(0);
    sendDelegateTVChanged();
}

void RichTextEditor::userSelectedDecreaseIndent() {
    if (isReadOnly()) return;
    sendDelegatePreviewChangeOfType(RichTextEditorPreviewChangeIndentDecrease);
    userSelectedParagraphIndentation(1);
    sendDelegateTVChanged();
}

// Gives one exact size to all selected runs, where the step commands keep their differences. At a
// caret it becomes the typing size.
void RichTextEditor::userChangedToFontSize(double size) {
    if (isReadOnly()) return;
    applyFontChange(std::nullopt, std::nullopt, std::nullopt, size);
}

// Changes the family alone; each run keeps its own size, weight and slant.
void RichTextEditor::userChangedToFontName(const QString& family) {
    if (isReadOnly()) return;
    applyFontChange(std::nullopt, std::nullopt, family, std::nullopt);
}

void RichTextEditor::userSelectedParagraphFirstLineHeadIndent() {
    if (isReadOnly()) return;
    RTEEditScope scope(this);
    // Each paragraph toggles by itself, so a selection mixing indented and plain first lines swaps
    // them. A text indent of 0 means the first line starts at the left margin.
    forEachSelectedBlock([&](QTextBlock& block) {
        QTextBlockFormat format = block.blockFormat();
        // First-line indent one step further while it equals the head indent, else back to it.
        format.setTextIndent(format.textIndent() == 0 ? defaultIndentationSize : 0);
        QTextCursor(block).setBlockFormat(format);
    });
}

void RichTextEditor::userSelectedTextAlignment(Qt::Alignment alignment) {
    if (isReadOnly()) return;
    RTEEditScope scope(this);
    // Alignment belongs to the paragraph, so a partly selected one changes as a whole. The edit
    // goes through separate cursors, so the user's selection needs no restoring.
    forEachSelectedBlock([&](QTextBlock& block) {
        QTextBlockFormat format = block.blockFormat();
        format.setAlignment(alignment);
        QTextCursor(block).setBlockFormat(format);
    });
}

// Works on the whole document, whatever the selection or read-only state. Family and size are
// replaced, while weight, slant and colours stay with each run. The font must be sized in points,
// because pointSizeF() gives -1 for a pixel size.
void RichTextEditor::changeToFont(const QFont& font) {
    {
        RTEEditScope scope(this);
        for (const FormatSpan& span : spansIn(document(), {0, textLength()})) {
            // Runs without an explicit size keep their format entirely, family included.
            if (!span.format.hasProperty(QTextFormat::FontPointSize)) continue;
            QTextCharFormat format = span.format;
            format.setFontFamilies(QStringList{font.family()});
            format.setFontPointSize(font.pointSizeF());
            format.clearProperty(RTENoteBody::kBodySizeProperty);
            rte::cursorFor(document(), {span.start, span.end - span.start}).setCharFormat(format);
        }
    }
}
