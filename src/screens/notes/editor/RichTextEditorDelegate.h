#pragma once
#include <QColor>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

class QKeyEvent;
class RichTextEditor;

// A range of the editor's text in UTF-16 units: a paragraph break is one "\n", a picture one
// U+FFFC.
struct RTERange {
    std::int64_t location = 0;
    std::int64_t length = 0;
    std::int64_t end() const { return location + length; }
    bool operator==(const RTERange&) const = default;
};

// The kinds of change the editor announces just before it makes them.
enum RichTextEditorPreviewChangeType : std::int64_t {
    RichTextEditorPreviewChangeBold = 0,
    RichTextEditorPreviewChangeItalic = 1,
    RichTextEditorPreviewChangeUnderline = 2,
    RichTextEditorPreviewChangeFontResize = 3,
    RichTextEditorPreviewChangeHighlight = 4,
    RichTextEditorPreviewChangeFontSize = 5,
    RichTextEditorPreviewChangeFontColor = 6,
    RichTextEditorPreviewChangeIndentIncrease = 7,
    RichTextEditorPreviewChangeIndentDecrease = 8,
    RichTextEditorPreviewChangeCut = 9,
    RichTextEditorPreviewChangePaste = 10,
    RichTextEditorPreviewChangeSpace = 11,
    RichTextEditorPreviewChangeEnter = 12,
    RichTextEditorPreviewChangeBullet = 13,
    RichTextEditorPreviewChangeMouseDown = 14,
    RichTextEditorPreviewChangeArrowKey = 15,
    RichTextEditorPreviewChangeKeyDown = 16,
    RichTextEditorPreviewChangeDelete = 17,
    RichTextEditorPreviewChangeFindReplace = 18,
};

// What a screen learns from its editor: the formatting at the caret (to light its toolbar), the
// loss of focus (to save), keys no shortcut took, undo and redo, and each change just before it
// happens. Only the formatting report is required.
class RichTextEditorDelegate {
public:
    virtual ~RichTextEditorDelegate() = default;
    virtual void selectionForEditor(RichTextEditor* editor, RTERange changedTo, bool isBold,
                                    bool isItalic, bool isUnderline, bool isInBulletedList,
                                    std::optional<QColor> textBackgroundColor,
                                    std::optional<QColor> textColor) = 0;
    virtual void textViewDidResignFirstResponder(RichTextEditor*) {}
    // True when the delegate consumed the key.
    virtual bool richTextEditorKeyDownEvent(RichTextEditor*, QKeyEvent*) { return false; }
    virtual bool handlesUndoRedoForText() { return false; }
    virtual void userPerformedUndo() {}
    virtual void userPerformedRedo() {}
    virtual void richTextEditorChangeAboutToOccurOfType(RichTextEditor*, std::int64_t) {}
};

// Optional settings a screen may give: an undo depth instead of the editor's own, and the mask
// of keyboard shortcuts that are on (0: all). std::nullopt means "not provided".
class RichTextEditorDataSource {
public:
    virtual ~RichTextEditorDataSource() = default;
    virtual std::optional<std::uint64_t> levelsOfUndo() { return std::nullopt; }
    virtual std::optional<std::uint64_t> enabledKeyboardShortcuts() { return std::nullopt; }
};

// The screen's text delegate. A method answering std::nullopt is one the screen does not
// implement: the editor then decides alone.
class RichTextEditorTextDelegate {
public:
    virtual ~RichTextEditorTextDelegate() = default;
    // Asked before every user edit, after the editor recorded the two strings and announced
    // space and line-break changes; false refuses the edit.
    virtual std::optional<bool> shouldChangeTextInRange(RichTextEditor*, RTERange,
                                                        const QString& /*replacement*/) {
        return std::nullopt;
    }
    // Tab, Shift+Tab, deleteForward:, deleteBackward: ... by their command names; an answer
    // replaces the editor's own handling (true: handled, false: the editor performs the plain
    // command).
    virtual std::optional<bool> doCommandBySelector(RichTextEditor*, const std::string&) {
        return std::nullopt;
    }
    // After every change of text or format (the "textDidChange:" notification).
    virtual void textDidChange(RichTextEditor*) {}
    virtual void textViewDidChangeSelection(RichTextEditor*) {}
};

// The label of a change type ("Bold", "Space" ...); a non-special type has its label only when
// asked for, and codes outside 0-18 give "".
QString convertPreviewChangeTypeToString(std::int64_t type, bool withNonSpecialChangeText);
