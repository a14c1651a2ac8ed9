#pragma once
#include "screens/notes/editor/RichTextEditorDelegate.h"

#include <QString>

#include <vector>

// Paragraph ranges over a text: a paragraph starts after a "\n" (or at 0) and ends before the
// next one (or at the end); the "\n" itself is in neither.
class RTEParagraphs {
public:
    // The paragraph holding the range's location; (0, 0) for an empty text or a location past
    // the end.
    static RTERange firstParagraphRangeFromTextRange(const QString& text, RTERange range);
    // The paragraphs the range touches, in order; the first is always there. A range reaching
    // past the end is cut at the end.
    static std::vector<RTERange> rangeOfParagraphsFromTextRange(const QString& text,
                                                                RTERange range);
    // From the first range's start to the last one's end; (0, 0) for none.
    static RTERange fullRangeFromArrayOfParagraphRanges(const std::vector<RTERange>& ranges);
};
