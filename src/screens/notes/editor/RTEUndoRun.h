#pragma once
#include "platform/dispatch/Clock.h"
#include "screens/notes/editor/RichTextEditorDelegate.h"

#include <QString>

// Which edits share one undo step, as text editors group them: characters typed one after the
// other make one step per word (a word and the blanks after it; a line break is a step of its
// own), characters deleted one after the other by Backspace or Delete make one step, and a
// pause in the typing ends the step. Anything else (a paste, a selection replaced, a command,
// the caret moved, an undo) starts afresh.
class RTEUndoRun {
public:
    enum class Kind { Other, Insert, Delete };
    // A pause longer than this ends the run.
    static constexpr qx::dispatch::Duration kPause = std::chrono::seconds(2);

    // Whether an edit joins the step of the edit before: `range` is what it replaces, `text`
    // what it puts there.
    bool joins(Kind kind, RTERange range, const QString& text, qx::dispatch::TimePoint now) const;
    // Remembers the edit just made (the next may join it).
    void record(Kind kind, RTERange range, const QString& text, qx::dispatch::TimePoint now);
    // The next edit starts a step of its own.
    void end() { kind_ = Kind::Other; }

private:
    Kind kind_ = Kind::Other;
    // Where the next edit of the run stands: the end of the typed text, the deletion point.
    std::int64_t position_ = -1;
    QChar lastTyped_;
    qx::dispatch::TimePoint at_{};
};
