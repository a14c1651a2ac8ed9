#include "screens/notes/editor/RTEUndoRun.h"

namespace {
bool isBlank(QChar c) {
    return c.isSpace() || c == QChar::ParagraphSeparator;
}
} // namespace

bool RTEUndoRun::joins(Kind kind, RTERange range, const QString& text,
                       qx::dispatch::TimePoint now) const {
    if (kind == Kind::Other || kind != kind_ || now - at_ > kPause) return false;
    if (kind == Kind::Delete)
        // Backspace deletes up to the point, Delete from it.
        return range.end() == position_ || range.location == position_;
    if (range.length != 0 || range.location != position_ || text.isEmpty()) return false;
    // A line break is a step of its own, and so is the word after it or after blanks.
    if (text.contains(QLatin1Char('\n')) || lastTyped_ == QLatin1Char('\n')) return false;
    return !(isBlank(lastTyped_) && !isBlank(text.front()));
}

void RTEUndoRun::record(Kind kind, RTERange range, const QString& text,
                        qx::dispatch::TimePoint now) {
    kind_ = kind;
    at_ = now;
    if (kind == Kind::Insert) {
        position_ = range.location + text.size();
        lastTyped_ = text.back();
    } else if (kind == Kind::Delete) {
        position_ = range.location;
    }
}
