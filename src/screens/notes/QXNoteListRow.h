#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The three kinds of note a list column shows.
enum class QXNoteKind { Common, Timeline, Todo };

// What a kind's column says and files: the folder button's text without a filter, the row
// menu's title, the note_type of its folder moves, and whether its menu offers the backup
// history.
struct QXNoteKindTexts {
    const char* folderButtonText;
    const char* menuTitle;
    const char* noteType;
    bool hasHistory;
    static const QXNoteKindTexts& of(QXNoteKind kind);
};

// The row menu's entries, by their titles.
namespace QXNoteListEntry {
inline constexpr const char* kRename = "重命名";
inline constexpr const char* kShare = "分享";
inline constexpr const char* kUnpin = "取消置顶";
inline constexpr const char* kPin = "置顶";
inline constexpr const char* kPrivacyOff = "改为非私密便签";
inline constexpr const char* kPrivacyOn = "设为私密便签";
inline constexpr const char* kMakeTeam = "设为团签";
inline constexpr const char* kEndTeam = "改为非团签";
inline constexpr const char* kCopyTeamCode = "复制团签邀请码";
inline constexpr const char* kResetTeamCode = "修改团签邀请码";
inline constexpr const char* kDelete = "删除";
inline constexpr const char* kLeaveTeam = "退出团签";
inline constexpr const char* kFolder = "文件夹";
inline constexpr const char* kTheme = "主题颜色";
inline constexpr const char* kHistory = "当前便签历史记录";
} // namespace QXNoteListEntry

// A snapshot of what a list row shows and its menu depends on, taken from a note of any kind.
// It never holds the body: only the derived plain text, and only to name an untitled note.
struct QXNoteListRow {
    std::string note_id;
    std::string title;
    std::string content_text;
    std::size_t pictureCount = 0;
    std::string theme;
    std::string top;
    std::int64_t top_at = 0;
    std::string privacy;
    std::string team_id;
    std::string team_role;
    bool isLocal = false;

    template <class Note> static QXNoteListRow of(const Note& note) {
        return {note.note_id, note.title,     note.content_text, note.picture_array.size(),
                note.theme,   note.top,       note.top_at,       note.privacy,
                note.team_id, note.team_role, note.isLocal != 0};
    }

    bool isPrivate() const { return privacy == "on"; }
    bool isTeamMember() const { return team_role == "team_member"; }
    // A private note stays locked until its password was given in this run.
    bool isLocked() const;
    // On the server: it can be shared.
    bool isOnServer() const { return !note_id.empty() && !isLocal; }

    // The name the row shows. An untitled common note is named by its first 10 characters,
    // "[图]" or "空便签"; any other untitled note, and an untitled locked note, is "未命名" (a
    // locked note's text is not shown anywhere before its password is given).
    std::string rowName(QXNoteKind kind) const;
    // The mark image: "icon_team_<theme>" for a team note, "icon_lock_<theme>" for a private one,
    // empty for none.
    std::string markImage() const;
    // The row menu's entries in order (without the separators that follow each).
    std::vector<std::string> menuEntries(QXNoteKind kind) const;
    // Entries that reveal or open up a locked note: they ask for its password first.
    static bool needsPassword(const std::string& entry);
};
