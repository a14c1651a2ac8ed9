#pragma once
#include <string>
#include <string_view>
#include <vector>

// The note content format: a JSON object {"version":"101","content":[entries]} whose entries
// are text runs (type 0, "text" and style keys) and pictures (type 1, "filepath" = picture
// key). Records keep the text in `content` and derive their plain text and picture list.
class QXNoteContent {
public:
    static constexpr const char* kVersion = "101";

    // The concatenated "text" of the text entries and the "filepath" of the picture entries,
    // in order; both empty when the text is not such an object. An entry whose "type" is
    // missing counts as text; a numeric text ("1") counts as its number; other types, and
    // entries lacking their "text" or "filepath", contribute nothing.
    static void derive(std::string_view content, std::string& content_text,
                       std::vector<std::string>& picture_array);

    // A content holding one text entry (a new to-do item or common note).
    static std::string contentWithText(const std::string& text);
};
