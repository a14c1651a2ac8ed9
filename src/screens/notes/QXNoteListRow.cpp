/*
 * Works out from a row's snapshot what the list shows for a note and what its menu offers. Name,
 * mark and entries follow from kind, privacy and team fields, while the locked state is asked of
 * QXPrivacyCover at each call, so a row read before an unlock gives the right name after it.
 */
#include "screens/notes/QXNoteListRow.h"

#include "screens/notes/QXPrivacyCover.h"

#include <QString>

#include <algorithm>

namespace E = QXNoteListEntry;

// The texts are function statics, so the returned references stay valid for the rest of the run.
const QXNoteKindTexts& QXNoteKindTexts::of(QXNoteKind kind) {
    static const QXNoteKindTexts common{"普通", "普通便签", "common_note", true};
    static const QXNoteKindTexts timeline{"时间轴", "时间轴便签", "timeline_note", true};
    static const QXNoteKindTexts todo{"待办", "待办便签", "todo_note", true};
    switch (kind) {
    case QXNoteKind::Timeline:
        return timeline;
    case QXNoteKind::Todo:
        return todo;
    case QXNoteKind::Common:
        break;
    }
    return common;
}

bool QXNoteListRow::isLocked() const {
    return QXPrivacyCover::isLocked(note_id, privacy);
}

std::string QXNoteListRow::rowName(QXNoteKind kind) const {
    if (!title.empty()) return title;
    if (kind != QXNoteKind::Common || isLocked()) return "未命名";
    // Characters, not bytes: the first 10 of a Chinese text are 10 Chinese characters.
    const QString text = QString::fromStdString(content_text);
    // Counts code points, so a character outside the basic plane counts once and is not cut in
    // half. A text of 12 is cut to 10; one of exactly 10 is returned whole.
    const auto length = text.toStdU32String().size();
    if (length > 10)
        return QString::fromStdU32String(text.toStdU32String().substr(0, 10)).toStdString();
    if (length > 0) return content_text;
    return pictureCount > 0 ? "[图]" : "空便签";
}

// The team test comes first: a note with both a team_id and privacy "on" gets the team mark.
std::string QXNoteListRow::markImage() const {
    if (!team_id.empty()) return "icon_team_" + theme;
    if (isPrivate()) return "icon_lock_" + theme;
    return {};
}

std::vector<std::string> QXNoteListRow::menuEntries(QXNoteKind kind) const {
    std::vector<std::string> entries;
    if (!isTeamMember()) entries.emplace_back(E::kRename);
    entries.emplace_back(E::kShare);
    entries.emplace_back(top == "on" ? E::kUnpin : E::kPin);
    // Privacy is tested before the team, so a private note gets these entries whatever its
    // team_id. Rename above depends on the role alone.
    if (isPrivate()) {
        entries.insert(entries.end(), {E::kPrivacyOff, E::kMakeTeam, E::kDelete});
    } else if (!team_id.empty() && team_role == "team_creater") {
        entries.insert(entries.end(),
                       {E::kEndTeam, E::kCopyTeamCode, E::kResetTeamCode, E::kDelete});
    } else if (!team_id.empty()) {
        entries.emplace_back(E::kLeaveTeam);
    } else {
        entries.insert(entries.end(), {E::kPrivacyOn, E::kMakeTeam, E::kDelete});
    }
    entries.emplace_back(E::kFolder);
    entries.emplace_back(E::kTheme);
    if (QXNoteKindTexts::of(kind).hasHistory) entries.emplace_back(E::kHistory);
    return entries;
}

// Compares the titles' text, so the entry must be passed exactly as in QXNoteListEntry.
bool QXNoteListRow::needsPassword(const std::string& entry) {
    return entry == E::kPrivacyOff || entry == E::kMakeTeam || entry == E::kShare ||
           entry == E::kHistory;
}
