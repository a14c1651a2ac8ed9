#pragma once
#include "screens/notes/editor/RichTextEditor.h"

#include <QTextCursor>

#include <functional>

// One user edit as the funnel sees it: the range replaced, the replacement's text (a paragraph
// break "\n", a picture U+FFFC), how its length is checked and how it is put in.
struct RTEEdit {
    enum class Check { None, Typing, Paste };
    RTERange range;
    QString replacement;
    Check check = Check::None;
    // Puts the replacement at the cursor, which stands where the range was.
    std::function<void(QTextCursor&)> insert;
    // Runs the bulleted-list upkeep afterwards.
    bool upkeep = true;
};

// Marks document changes made by the editor's own code (the funnel and the commands) and groups
// them into one undo step; with `join`, into the step of the edit before (typing runs).
class RTEEditScope {
public:
    explicit RTEEditScope(RichTextEditor* editor, bool join = false);
    ~RTEEditScope();
    RTEEditScope(const RTEEditScope&) = delete;
    RTEEditScope& operator=(const RTEEditScope&) = delete;

private:
    RichTextEditor* editor_;
    QTextCursor cursor_;
    int stepsBefore_ = 0;
};

// Marks changes that are no user edit (loading a body, filling a late picture): no undo step.
class RTELoadScope {
public:
    explicit RTELoadScope(RichTextEditor* editor);
    ~RTELoadScope();
    RTELoadScope(const RTELoadScope&) = delete;
    RTELoadScope& operator=(const RTELoadScope&) = delete;

private:
    RichTextEditor* editor_;
};

namespace rte {
constexpr QChar kObjectCharacter = QChar(0xFFFC);
// The text of a cursor's selection with paragraph breaks as "\n".
QString selectedText(const QTextCursor& cursor);
// The editor's form of outside text: CR LF, CR and U+2029 become "\n".
QString normalizedBreaks(QString text);
// Characters that are neither white space nor line breaks.
std::int64_t nonBlankCount(const QString& text);
// A cursor over the range of the document.
QTextCursor cursorFor(QTextDocument* document, RTERange range);
// The character format of the character at the index (a paragraph break has the next
// paragraph's format).
QTextCharFormat formatAt(const QTextDocument* document, int index);
} // namespace rte
