#pragma once
#include <array>
#include <string_view>

// The notes server's paths whose writes change a note, an item or a folder: such a write leaves
// only through its record's lane (QXRecordRequest::send, with the record's turn), so the request
// layer refuses one asked for any other way (QXHttpsRequest::OutsideItsLane). Reads of them pass.
namespace QXLanePaths {

// Each path and everything under it ("/common_note/privacy", "/upgrade/todo_note/chunks"); a
// path that only begins alike ("/common_notes", the pull) is not one of them.
inline constexpr std::array<std::string_view, 8> kRecordPaths = {
    "/common_note",         "/timeline_note", "/timeline_chunk", "/upgrade/todo_note",
    "/upgrade/todo_chunk", "/todo_note",     "/folder",         "/folders_and_notes"};

// Whether a write to `path` (a URL's path, without its query) changes a record.
inline bool ownsWriteTo(std::string_view path) {
    for (std::string_view owned : kRecordPaths) {
        if (!path.starts_with(owned)) continue;
        if (path.size() == owned.size() || path[owned.size()] == '/') return true;
    }
    return false;
}

} // namespace QXLanePaths
